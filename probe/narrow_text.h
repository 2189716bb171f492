// Narrow (8-bit) strings made from wide text, ISO 8859-1, for the TURN credentials.
#pragma once

#include <string>

#include "platform/afx/cstring.h"

// Replaces out with the ISO 8859-1 form of text: one byte per UTF-16 code unit. A lone surrogate
// U+DC80..U+DCFF stands for a command-line byte that was no UTF-8 and becomes that byte again
// (0x80..0xFF), so such a value is sent as the bytes given. Any other character above U+00FF
// has no byte: from the first one on, the bytes are zero (callers refuse such text first, see
// FitsLatin1). A null or empty text leaves out empty.
void NarrowAssign(std::string& out, const WCHAR* text);

// As NarrowAssign, but appends to out. A null or empty text leaves out unchanged.
void NarrowAppend(std::string& out, const WCHAR* text);

// Whether every character of text has its byte: is in ISO 8859-1 (U+0000 to U+00FF) or stands
// for a command-line byte (U+DC80 to U+DCFF).
bool FitsLatin1(const CString& text);

// Appends the printf-style formatted text to out when it is 1 to 1,022 characters long; an empty
// or a longer text appends nothing.
void AppendFormat(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
