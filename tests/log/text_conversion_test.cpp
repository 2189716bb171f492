#include "platform/win32/text_conversion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/win32/to_utf8.h"

namespace {

struct WideCase {
  const char* name;
  std::u16string wide;
  std::string utf8;
};

TEST(ToUtf8Test, ConvertsWideTextAndReplacesLoneSurrogates) {
  const WideCase cases[] = {
      {"empty", u"", ""},
      {"ascii", u"stun:1.2.3.4", "stun:1.2.3.4"},
      {"e acute", u"\u00E9", "\xC3\xA9"},
      {"euro sign", u"\u20AC", "\xE2\x82\xAC"},
      {"surrogate pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"lone high at end", u"a\xD800", "a\xEF\xBF\xBD"},
      {"high before non-low",
       u"\xD800"
       u"A",
       "\xEF\xBF\xBD"
       "A"},
      {"lone low", u"\xDC00", "\xEF\xBF\xBD"},
      {"low before high", u"\xDC00\xD800", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const WideCase& c : cases) {
    EXPECT_EQ(ToUtf8(c.wide.c_str()), c.utf8) << c.name;
  }
  EXPECT_EQ(ToUtf8(nullptr), "");
}

struct NarrowCase {
  const char* name;
  std::string utf8;
  std::u16string wide;
};

TEST(Utf8ToUtf16Test, DecodesAndReplacesEachMaximalIllFormedSubpart) {
  const NarrowCase cases[] = {
      {"empty", "", u""},
      {"two bytes", "\xC3\xA9", u"\u00E9"},
      {"four bytes", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"truncated sequences and stray continuations",
       "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       u"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
      {"overlong two bytes", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"overlong three bytes", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"invalid lead bytes", "\xF5\xFF", u"\uFFFD\uFFFD"},
      {"cut at the end", "x\xE2\x82", u"x\uFFFD"},
  };
  for (const NarrowCase& c : cases) {
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.wide) << c.name;
  }
}

// Command-line bytes: every byte that is no UTF-8 becomes U+DC00 + byte, and back.
TEST(BytesToUtf16Test, KeepsEveryByteAndGivesItBack) {
  const NarrowCase cases[] = {
      {"latin-1 name", "caf\xE9.log", u"caf\xDCE9.log"},
      {"0xFF", "\xFF", u"\xDCFF"},
      {"well-formed text is decoded", "J\xC3\xBCrgen \xF0\x9F\x98\x80", u"J\u00FCrgen \U0001F600"},
      {"U+FFFD itself", "\xEF\xBF\xBD", u"\uFFFD"},
      {"cut sequence: each byte", "x\xE2\x82", u"x\xDCE2\xDC82"},
      {"encoded surrogate", "\xED\xB3\xA9", u"\xDCED\xDCB3\xDCA9"},
      {"overlong slash", "\xC0\xAF", u"\xDCC0\xDCAF"},
      {"stray continuation before ASCII",
       "\x80"
       "a",
       u"\xDC80"
       u"a"},
  };
  for (const NarrowCase& c : cases) {
    EXPECT_EQ(BytesToUtf16(c.utf8), c.wide) << c.name;
    EXPECT_EQ(Utf16ToBytes(BytesToUtf16(c.utf8)), c.utf8) << c.name;
  }
  // Every byte string of length 1 and 2, and a spread of longer ones, survives the round trip.
  std::string bytes;
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      bytes.assign({static_cast<char>(a), static_cast<char>(b)});
      ASSERT_EQ(Utf16ToBytes(BytesToUtf16(bytes)), bytes) << a << " " << b;
      ASSERT_EQ(Utf16ToBytes(BytesToUtf16(bytes.substr(1))), bytes.substr(1));
    }
  }
  std::uint32_t state = 1;
  for (int round = 0; round < 2000; ++round) {
    bytes.resize(1 + round % 13);
    for (char& byte : bytes) {
      state = state * 1103515245u + 12345u;
      byte = static_cast<char>(state >> 16);
    }
    ASSERT_EQ(Utf16ToBytes(BytesToUtf16(bytes)), bytes) << round;
  }
}

TEST(Utf16ToBytesTest, OnlyEscapedBytesBecomeBytes) {
  EXPECT_EQ(Utf16ToBytes(u"\xDC7F"), "\xEF\xBF\xBD");  // below the escaped range
  EXPECT_EQ(Utf16ToBytes(u"\xD800"), "\xEF\xBF\xBD");
  EXPECT_EQ(Utf16ToBytes(u"\U0001F600"), "\xF0\x9F\x98\x80");
  // ToUtf8 (for URIs and log text) still replaces them.
  EXPECT_EQ(ToUtf8(u"\xDCE9"), "\xEF\xBF\xBD");
  EXPECT_EQ(ToPathBytes(u"caf\xDCE9"), "caf\xE9");
}

}  // namespace
