// The UTF-8 form of wide text, for server URIs, labels, paths and log lines.
// Keeps no state; any thread may call it.
#pragma once

#include <string>

#include "platform/win32/win_types.h"

// The UTF-8 bytes of a zero-terminated wide text (empty for null or empty text). A surrogate
// without its partner becomes U+FFFD, as the system's conversion without flags does.
std::string ToUtf8(const WCHAR* text);
