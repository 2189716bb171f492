#include "platform/win32/text_conversion.h"

#include <gtest/gtest.h>

#include <string>

#include "app/to_utf8.h"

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

}  // namespace
