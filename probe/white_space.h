// White space in wide text, classed as iswspace classes it, without the C library's locale.
#pragma once

#include "platform/afx/cstring.h"

// Tab, line feed, vertical tab, form feed, carriage return, space, U+00A0, and the Unicode
// space separators above U+00FF (U+1680, U+2000 to U+200A, U+202F, U+205F, U+3000).
bool IsWhiteSpace(WCHAR ch);

// The text without the white space at its start and at its end; white space inside stays.
CString TrimWhiteSpace(const CString& text);
