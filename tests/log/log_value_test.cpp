#include "probe/log_value.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(LogValueTest, ControlCharactersAreEscapedAndEverythingElseStays) {
  const struct {
    std::string value;
    std::string shown;
  } cases[] = {
      {"", ""},
      {"stun:127.0.0.1:3478", "stun:127.0.0.1:3478"},
      {"a\nb\rc", "a\\x0ab\\x0dc"},
      {std::string("\x00\x01\x1f\x20", 4), "\\x00\\x01\\x1f "},
      {"\t\x7f~", "\\x09\\x7f~"},
      // UTF-8 and the backslash itself pass unchanged.
      {"l\xC3\xB6g \xF0\x9F\x98\x80 \\x0a", "l\xC3\xB6g \xF0\x9F\x98\x80 \\x0a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LogValue(c.value), c.shown);
  }
}

}  // namespace
