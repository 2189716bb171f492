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

// The lone surrogate U+DC00 + byte stands for a byte (0x80..0xFF) that was no UTF-8.
constexpr char16_t kEscapedByteBase = 0xDC00;
// Whether unit stands for such a byte (U+DC80..U+DCFF), and the byte it stands for.
bool IsEscapedByte(char16_t unit);
char EscapedByteValue(char16_t unit);

// Bytes that should be UTF-8 (command-line parameters, file names) to UTF-16, keeping every
// byte: as Utf8ToUtf16, except that each byte of an ill-formed subsequence becomes the lone
// surrogate U+DC00 + byte (U+DC80..U+DCFF), as Python's "surrogateescape" does. Utf16ToBytes
// gives the very same bytes back.
std::u16string BytesToUtf16(std::string_view bytes);

// UTF-16 to bytes, the reverse of BytesToUtf16: as Utf16ToUtf8, except that a lone surrogate
// U+DC80..U+DCFF becomes the one byte 0x80..0xFF it stands for. Other lone surrogates become
// U+FFFD. For file names, so that a name given as bytes opens that very file.
std::string Utf16ToBytes(std::u16string_view text);
