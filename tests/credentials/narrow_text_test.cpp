#include "probe/narrow_text.h"

#include <gtest/gtest.h>

namespace {

TEST(NarrowTextTest, OneLatin1BytePerCodeUnit) {
  std::string out = "old";
  NarrowAssign(out, u"a\u00FC\u00FF\u0080b");
  EXPECT_EQ(out,
            "a\xFC\xFF\x80"
            "b");
  NarrowAppend(out, u"\u00E9");
  EXPECT_EQ(out,
            "a\xFC\xFF\x80"
            "b\xE9");
}

TEST(NarrowTextTest, NullOrEmptyTextEmptiesOnAssignAndKeepsOnAppend) {
  std::string out = "old";
  NarrowAppend(out, nullptr);
  NarrowAppend(out, u"");
  EXPECT_EQ(out, "old");
  NarrowAssign(out, u"");
  EXPECT_EQ(out, "");
  out = "old";
  NarrowAssign(out, nullptr);
  EXPECT_EQ(out, "");
}

TEST(NarrowTextTest, AboveLatin1KeepsLengthWithZeroBytesFromThere) {
  std::string out;
  NarrowAssign(out, u"ab\u0141cd");
  EXPECT_EQ(out, std::string("ab\0\0\0", 5));
  EXPECT_FALSE(FitsLatin1(CString(u"ab\u0141cd")));
  EXPECT_TRUE(FitsLatin1(CString(u"ab\u00FFcd")));
}

TEST(NarrowTextTest, AppendFormatAppendsUpTo1022CharactersWhole) {
  std::string out = "x";
  AppendFormat(out, "%s", std::string(1022, 'a').c_str());
  EXPECT_EQ(out, "x" + std::string(1022, 'a'));
  AppendFormat(out, "%s", std::string(1023, 'b').c_str());
  AppendFormat(out, "%s", "");
  EXPECT_EQ(out, "x" + std::string(1022, 'a'));
}

}  // namespace
