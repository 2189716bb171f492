// The UTF-8 form of wide text, for server URIs, labels, paths and log lines.
// Keeps no state; any thread may call it.
#pragma once

#include <string>

#include "platform/win32/win_types.h"

// The UTF-8 bytes of a zero-terminated wide text (empty for null or empty text). A surrogate
// without its partner becomes U+FFFD, as the system's conversion without flags does.
std::string ToUtf8(const WCHAR* text);

// The bytes of a file name: as ToUtf8, except that a lone surrogate U+DC80..U+DCFF, which
// stands for a command-line byte that was no UTF-8, is that byte again. A name given as bytes
// thus names that very file.
std::string ToPathBytes(const WCHAR* text);
