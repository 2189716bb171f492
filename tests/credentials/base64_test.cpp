#include "probe/base64.h"

#include <gtest/gtest.h>

namespace {

TEST(Base64Test, Rfc4648Vectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [in, expected] : vectors) {
    std::string out = "earlier text";
    Base64Encode(in, out, false);
    EXPECT_EQ(out, expected) << in;
  }
}

TEST(Base64Test, BytesCountUnsignedAndZeroBytesCount) {
  std::string out;
  Base64Encode("\xFF", out, false);
  EXPECT_EQ(out, "/w==");
  Base64Encode(std::string("\0\0\0\xFB\xFF", 5), out, false);
  EXPECT_EQ(out, "AAAA+/8=");
}

TEST(Base64Test, WrapPutsSeparatorBeforeEachLineOf72) {
  std::string out = "earlier text";
  Base64Encode("", out, true);
  EXPECT_EQ(out, "");

  Base64Encode(std::string(20, '\xAB'), out, true);
  ASSERT_EQ(out.size(), 31u);
  EXPECT_EQ(out.substr(0, 3), "\r\n ");
  EXPECT_EQ(out.substr(30), "=");
  EXPECT_NE(out[29], '=');

  Base64Encode(std::string(54, 'x'), out, true);
  ASSERT_EQ(out.size(), 75u);
  EXPECT_EQ(out.substr(0, 3), "\r\n ");
  EXPECT_EQ(out.find('\r', 3), std::string::npos);

  const std::string in(55, 'y');
  Base64Encode(in, out, true);
  ASSERT_EQ(out.size(), 82u);
  EXPECT_EQ(out.substr(0, 3), "\r\n ");
  EXPECT_EQ(out.substr(75, 3), "\r\n ");
  std::string plain;
  Base64Encode(in, plain, false);
  EXPECT_EQ(out.substr(3, 72) + out.substr(78), plain);
}

}  // namespace
