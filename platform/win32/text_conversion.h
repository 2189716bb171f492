// Conversions between UTF-16 (wide text) and UTF-8 (narrow text).
// Both are pure functions: any thread may call them.
#pragma once

#include <string>
#include <string_view>

// UTF-16 to UTF-8. A surrogate without its partner becomes U+FFFD (EF BF BD), as the
// system's own conversion does when it is not asked to reject invalid input.
std::string Utf16ToUtf8(std::u16string_view text);

// UTF-8 to UTF-16. Each maximal ill-formed subsequence (overlong forms, encoded surrogates,
// code points above U+10FFFF, stray or missing continuation bytes) becomes one U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
