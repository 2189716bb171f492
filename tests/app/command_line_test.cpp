// The command line: option words, values, flags and the scrubbed password.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dialog/kestrel_app.h"
#include "platform/win32/to_utf8.h"

namespace {

using Info = CKestrelApp::CKestrelCommandLineInfo;

// Parses args (without the program name) the way the application does.
Info Parse(std::vector<std::string> args) {
  std::vector<char*> argv;
  std::string program = "kestrel";
  argv.push_back(program.data());
  for (std::string& arg : args) {
    argv.push_back(arg.data());
  }
  theApp.SetArguments(static_cast<int>(argv.size()), argv.data());
  Info info;
  theApp.ParseCommandLine(info);
  theApp.SetArguments(0, nullptr);
  return info;
}

struct Case {
  std::vector<std::string> args;
  std::string stun, turn, user, password, logFile;
  bool autoExit;
  bool unknown;
  friend void PrintTo(const Case& c, std::ostream* os) {
    if (c.args.empty()) {
      *os << "(no arguments)";
    }
    for (const std::string& arg : c.args) {
      *os << '[' << arg << ']';
    }
  }
};

class ParseParamTest : public ::testing::TestWithParam<Case> {};

TEST_P(ParseParamTest, StoresValuesAndFlags) {
  const Case& c = GetParam();
  Info info = Parse(c.args);
  EXPECT_EQ(ToUtf8(info.m_stunUrl), c.stun);
  EXPECT_EQ(ToUtf8(info.m_turnUrl), c.turn);
  EXPECT_EQ(ToUtf8(info.m_turnUser), c.user);
  EXPECT_EQ(ToUtf8(info.m_turnPassword), c.password);
  EXPECT_EQ(ToUtf8(info.m_logFile), c.logFile);
  EXPECT_EQ(info.m_autoExit, c.autoExit);
  EXPECT_EQ(info.m_unknownParam, c.unknown);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParseParamTest,
    ::testing::Values(
        Case{{}, "", "", "", "", "", false, false},
        Case{{"stunurl", "a.b.c"}, "a.b.c", "", "", "", "", false, false},
        Case{{"-stunurl", "a.b.c"}, "a.b.c", "", "", "", "", false, false},
        Case{{"/stunurl", "a.b.c"}, "a.b.c", "", "", "", "", false, false},
        Case{{"--stunurl", "a.b.c"}, "", "", "", "", "", false, true},
        Case{{"Stunurl"}, "", "", "", "", "", false, true},
        Case{{"STUNURL"}, "", "", "", "", "", false, true},
        // A value is stored exactly as given: an absolute path, a password with a leading "-".
        Case{{"logfile", "/tmp/k.log", "turnpw", "-secret"},
             "",
             "",
             "",
             "-secret",
             "/tmp/k.log",
             false,
             false},
        Case{{"stunurl", "//x"}, "//x", "", "", "", "", false, false},
        // An option word where a value is expected is that value.
        Case{{"stunurl", "turnurl", "1.2.3.4"}, "turnurl", "", "", "", "", false, true},
        Case{{"logfile", "autoexit"}, "", "", "", "", "autoexit", false, false},
        // An option word as the last parameter has no effect.
        Case{{"turnusr"}, "", "", "", "", "", false, false},
        // The later value wins; autoexit twice is once.
        Case{{"turnurl", "a.b.c", "turnurl", "d.e.f", "autoexit", "autoexit"},
             "",
             "d.e.f",
             "",
             "",
             "",
             true,
             false},
        // An empty parameter: unknown where no value is expected, an empty value otherwise.
        Case{{""}, "", "", "", "", "", false, true},
        Case{{"turnusr", "", "turnpw", "pw"}, "", "", "", "pw", "", false, false},
        Case{{"/Embedding"}, "", "", "", "", "", false, true},
        Case{{"-"}, "", "", "", "", "", false, true},
        Case{{"turnusr", "J\xC3\xBCrgen"}, "", "", "J\xC3\xBCrgen", "", "", false, false}));

// A value that is no UTF-8 keeps every byte: each stray byte stands as U+DC00 + byte.
TEST(CommandLine, ValuesKeepBytesThatAreNoUtf8) {
  Info info = Parse({"logfile", "caf\xE9\xFF.log", "turnusr", "J\xFCrgen", "turnpw", "\x80"});
  EXPECT_EQ(info.m_logFile.str(), u"caf\xDCE9\xDCFF.log");
  EXPECT_EQ(ToPathBytes(info.m_logFile), "caf\xE9\xFF.log");
  EXPECT_EQ(info.m_turnUser.str(), u"J\xDCFCrgen");
  EXPECT_EQ(info.m_turnPassword.str(), u"\xDC80");
  EXPECT_FALSE(info.m_unknownParam);
}

TEST(CommandLine, PasswordIsScrubbedFromArgumentMemory) {
  std::string program = "kestrel";
  std::string option = "turnpw";
  std::string secret = "hunter2";
  std::vector<char*> argv = {program.data(), option.data(), secret.data()};
  theApp.SetArguments(3, argv.data());
  Info info;
  theApp.ParseCommandLine(info);
  theApp.SetArguments(0, nullptr);
  EXPECT_EQ(ToUtf8(info.m_turnPassword), "hunter2");
  EXPECT_EQ(secret.find("hunter2"), std::string::npos);
  EXPECT_EQ(secret.size(), 7u);
}

// main's first step: the turnpw value leaves argv at once, where the parser finds it (here the
// second turnpw is the value of the first), and the later parse still reads every value.
TEST(CommandLine, TakeCommandLineScrubsAtOnceAndKeepsPrivateCopies) {
  std::vector<std::string> args = {"kestrel", "turnpw",  "turnpw", "turnpw",
                                   "hunter2", "stunurl", "turnpw"};
  std::vector<char*> argv;
  for (std::string& arg : args) {
    argv.push_back(arg.data());
  }
  theApp.TakeCommandLine(static_cast<int>(argv.size()), argv.data());
  EXPECT_EQ(args[2], "xxxxxx");
  EXPECT_EQ(args[4], "xxxxxxx");
  EXPECT_EQ(args[1], "turnpw");
  EXPECT_EQ(args[3], "turnpw");
  EXPECT_EQ(args[6], "turnpw");  // the STUN value, not a secret
  Info info;
  theApp.ParseCommandLine(info);
  theApp.SetArguments(0, nullptr);
  EXPECT_EQ(ToUtf8(info.m_turnPassword), "hunter2");
  EXPECT_EQ(ToUtf8(info.m_stunUrl), "turnpw");
}

}  // namespace
