#include "probe/server_entry.h"

#include <gtest/gtest.h>

namespace {

struct EntryCase {
  std::u16string text;
  const char16_t* prefix;
  int result;
  std::u16string normal;  // the output, empty unless result is 0
};

// The entry as the case's name: printable ASCII as it is, any other character (a space too, so
// that a blank entry has a visible name) as \u and its hexadecimal code.
std::ostream& operator<<(std::ostream& os, const EntryCase& c) {
  if (c.text.empty()) {
    os << "(empty)";
  }
  for (char16_t ch : c.text) {
    if (ch > 0x20 && ch < 0x7F) {
      os << static_cast<char>(ch);
    } else {
      os << "\\u" << std::hex << static_cast<unsigned>(ch) << std::dec;
    }
  }
  return os;
}

class ServerEntryTest : public testing::TestWithParam<EntryCase> {};

TEST_P(ServerEntryTest, NormalFormAndResult) {
  const EntryCase& c = GetParam();
  CString output(u"left from an earlier start");
  EXPECT_EQ(ValidateServerEntry(CString(c.text), c.prefix, &output), c.result);
  EXPECT_EQ(output.str(), c.normal);
  if (c.result == 0) {
    // A normal form validates to itself, so a second start sees the same entry.
    CString again;
    EXPECT_EQ(ValidateServerEntry(output, c.prefix, &again), 0);
    EXPECT_EQ(again.str(), c.normal);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Entries, ServerEntryTest,
    testing::Values(
        EntryCase{u"1.2.3.4", u"stun:", 0, u"stun:1.2.3.4:3478"},
        EntryCase{u"a.b.c:443", u"stun:", 0, u"stun:a.b.c:443"},
        EntryCase{u"stun:1.2.3.4", u"stun:", 0, u"stun:1.2.3.4:3478"},
        EntryCase{u"stun:1.2.3.4:3478", u"stun:", 0, u"stun:1.2.3.4:3478"},
        EntryCase{u"turn:1.2.3.4:443", u"turn:", 0, u"turn:1.2.3.4:443"},
        EntryCase{u"  1.2.3.4\t", u"stun:", 0, u"stun:1.2.3.4:3478"},
        EntryCase{u"alice@1.2.3.4", u"turn:", 0, u"turn:alice@1.2.3.4:3478"},
        EntryCase{u"turn:1.2.3.4?transport=tcp", u"turn:", 0, u"turn:1.2.3.4?transport=tcp:3478"},
        EntryCase{u"turn:1.2.3.4:443?transport=tcp", u"turn:", 0,
                  u"turn:1.2.3.4:443?transport=tcp"},
        EntryCase{u"xstun:1.2.3.4", u"stun:", 0, u"xstun:1.2.3.4:3478"},
        EntryCase{u"1.2.3.4:", u"stun:", 0, u"stun:1.2.3.4:"},
        EntryCase{u"a..b", u"stun:", 0, u"stun:a..b:3478"},
        EntryCase{u"1.2.3.4 :3478", u"stun:", 0, u"stun:1.2.3.4 :3478"},
        EntryCase{u"1.2.3.4:abc", u"stun:", 0, u"stun:1.2.3.4:abc"},
        // Every white space character is trimmed at both ends.
        EntryCase{u"\n\v\f\r\u00A0\u16801.2.3.4\u2000\u200A\u202F\u205F\u3000", u"stun:", 0,
                  u"stun:1.2.3.4:3478"},
        // Characters that are not white space stay: zero width space, next line, line separator.
        EntryCase{u"\u200B1.2.3.4\u0085", u"stun:", 0, u"stun:\u200B1.2.3.4\u0085:3478"},
        EntryCase{u"1.2.3.4\u2028", u"stun:", 0, u"stun:1.2.3.4\u2028:3478"},
        EntryCase{u"turn:1.2.3.4:443", u"stun:", 1, u""},
        EntryCase{u"stun:1.2.3.4", u"turn:", 1, u""}, EntryCase{u"STUN:1.2.3.4", u"stun:", 1, u""},
        EntryCase{u"a.b", u"stun:", 1, u""}, EntryCase{u"stun:a.b", u"stun:", 1, u""},
        EntryCase{u"localhost", u"stun:", 1, u""}, EntryCase{u"::1", u"stun:", 1, u""},
        EntryCase{u"[2001:db8::1]:3478", u"stun:", 1, u""},
        EntryCase{u"alice:secret@1.2.3.4", u"turn:", 1, u""},
        EntryCase{u"1.2.3.4:3478:1", u"stun:", 1, u""}, EntryCase{u"   ", u"stun:", 2, u""},
        EntryCase{u"\t\u00A0\u3000", u"turn:", 2, u""}, EntryCase{u"", u"turn:", 2, u""}));

TEST(ServerEntryGuardTest, BadPrefixOrOutputLeavesOutputUntouched) {
  CString output(u"kept");
  EXPECT_EQ(ValidateServerEntry(CString(u"1.2.3.4"), nullptr, &output), 1);
  EXPECT_EQ(ValidateServerEntry(CString(u"1.2.3.4"), u"stun", &output), 1);
  EXPECT_EQ(output.str(), u"kept");
  EXPECT_EQ(ValidateServerEntry(CString(u"1.2.3.4"), u"stun:", nullptr), 1);
}

}  // namespace
