// Narrow (8-bit) strings made from wide text, ISO 8859-1, for the TURN credentials.
#pragma once

#include <string>

#include "platform/afx/cstring.h"

// Replaces out with the ISO 8859-1 form of text: one byte per UTF-16 code unit. A character
// above U+00FF has no such byte: from the first one on, the bytes are zero (callers refuse such
// text first, see FitsLatin1). A null or empty text leaves out empty.
void NarrowAssign(std::string& out, const WCHAR* text);

// As NarrowAssign, but appends to out. A null or empty text leaves out unchanged.
void NarrowAppend(std::string& out, const WCHAR* text);

// Whether every character of text is in ISO 8859-1 (U+0000 to U+00FF).
bool FitsLatin1(const CString& text);

// Appends the printf-style formatted text to out when it is 1 to 1,022 characters long; an empty
// or a longer text appends nothing.
void AppendFormat(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
