// Start-up of the main dialog: the outcomes of the command line, the factory and the SSL layer,
// and WM_KESTREL_TEST_DONE with and without autoexit.
#include <gtest/gtest.h>

#include "dialog/kestrel_app.h"
#include "platform/kit/testing_hooks.h"
#include "platform/win32/text_conversion.h"
#include "probe/log_file.h"
#include "res/resource.h"
#include "tests/dialog/app_harness.h"

namespace {

using harness::RunApp;
using kit::testing::Failure;
using kit::testing::ScopedFailure;

const std::string kEnd = "\r\n\r";
const std::string kPreamble = "Kestrel, Version 1.0.0.7, Copyright (C) 2014 Brennik" + kEnd;

TEST(Startup, NoOptionsWaitsForTheUser) {
  bool startEnabled = false;
  auto run = RunApp({}, [&](CKestrelDlg& dialog) {
    startEnabled = dialog.GetDlgItem(IDC_START_TEST)->IsWindowEnabled();
    EXPECT_TRUE(dialog.m_factory != nullptr);
  });
  EXPECT_FALSE(run.endedByItself);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(startEnabled);
  EXPECT_EQ(run.status, u"Please enter a STUN and/or a TURN server for testing");
  EXPECT_EQ(run.log, kPreamble + "Log file: " + run.logPath + kEnd);
}

TEST(Startup, UnknownParameterEndsWithTwelve) {
  auto run = RunApp({"bogus", "stunurl", "1.2.3.4"});
  EXPECT_TRUE(run.endedByItself);
  EXPECT_EQ(run.exitCode, 12);
  EXPECT_EQ(run.log, kPreamble + "Log file: " + run.logPath + kEnd +
                         "Unknown/wrong command line parameter, test not started" + kEnd +
                         "Terminating (RC = 0xc, 12(d))" + kEnd);
}

// Start-up alone, on a modeless dialog: after an unknown parameter the modal run would destroy
// the window before anyone could look at what start-up left.
TEST(Startup, UnknownParameterSetsUpNoFactoryAndAsksForServers) {
  harness::InitGuiOnce();
  harness::TempDir dir;
  ASSERT_TRUE(dir.ok());
  theApp.m_cmdInfo = CKestrelApp::CKestrelCommandLineInfo();
  theApp.m_cmdInfo.m_unknownParam = true;
  theApp.m_cmdInfo.m_stunUrl = u"127.0.0.1";
  theApp.m_cmdInfo.m_logFile = CString(Utf8ToUtf16(dir / "KestrelLog.txt"));
  {
    CKestrelDlg dialog;
    ASSERT_TRUE(dialog.Create(IDD_KESTREL_DIALOG));
    EXPECT_EQ(dialog.m_resultCode, 12);
    EXPECT_EQ(theApp.m_exitCode, 12);
    EXPECT_TRUE(dialog.m_factory == nullptr) << "no factory after an unknown parameter";
    EXPECT_TRUE(dialog.m_peerConnection == nullptr) << "no test started";
    EXPECT_EQ(harness::ControlText(dialog, IDC_STATUS_TEXT),
              u"Please enter a STUN and/or a TURN server for testing");
  }
  CloseLog();
  theApp.m_cmdInfo = CKestrelApp::CKestrelCommandLineInfo();
  theApp.m_exitCode = 0;
}

struct FatalCase {
  Failure failure;
  const char16_t* status;
  const char* logLine;
  friend void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.logLine; }
};

class FatalStartup : public ::testing::TestWithParam<FatalCase> {};

TEST_P(FatalStartup, StaysOpenWithoutAutoexit) {
  ScopedFailure fail(GetParam().failure);
  bool startEnabled = false;
  auto run = RunApp({"stunurl", "1.2.3.4"}, [&](CKestrelDlg& dialog) {
    startEnabled = dialog.GetDlgItem(IDC_START_TEST)->IsWindowEnabled();
  });
  EXPECT_FALSE(run.endedByItself);
  EXPECT_EQ(run.exitCode, 11);
  EXPECT_EQ(run.status, GetParam().status);
  EXPECT_TRUE(startEnabled);
  // No test started by itself: no run header.
  EXPECT_EQ(run.log, kPreamble + "Log file: " + run.logPath + kEnd + GetParam().logLine + kEnd);
}

TEST_P(FatalStartup, EndsWithElevenUnderAutoexit) {
  ScopedFailure fail(GetParam().failure);
  auto run = RunApp({"autoexit", "stunurl", "1.2.3.4"});
  EXPECT_TRUE(run.endedByItself);
  EXPECT_EQ(run.exitCode, 11);
  EXPECT_EQ(run.log, kPreamble + "Log file: " + run.logPath + kEnd + GetParam().logLine + kEnd +
                         "Terminating (RC = 0xb, 11(d))" + kEnd);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, FatalStartup,
    ::testing::Values(FatalCase{Failure::kFactoryCreation,
                                u"FATAL: PeerConnectionFactory creation error",
                                "OnInitDialog PeerConnection creation failed"},
                      FatalCase{Failure::kInitializeSsl, u"FATAL: SSL / NSS random generator error",
                                "OnInitDialog SSL/NSS random generator creation failed"},
                      FatalCase{Failure::kInitializeSslThread,
                                u"FATAL: SSL / NSS random generator error",
                                "OnInitDialog SSL/NSS random generator creation failed"}));

TEST(Startup, CommandLineValuesFillTheFieldsAndStartATest) {
  // An invalid STUN entry makes the started test fail at once, with code 8.
  std::u16string stunField;
  std::u16string password;
  auto run =
      RunApp({"stunurl", "a.b", "turnusr", "alice", "turnpw", "-pw"}, [&](CKestrelDlg& dialog) {
        stunField = harness::ControlText(dialog, IDC_STUN_SERVER);
        password = harness::ControlText(dialog, IDC_TURN_PASSWORD);
      });
  EXPECT_EQ(run.exitCode, 8);
  EXPECT_EQ(stunField, u"a.b");
  EXPECT_EQ(password, u"-pw");
  EXPECT_EQ(run.status, u"Entered STUN Server is invalid, couldn't start test");
  EXPECT_NE(run.log.find("******* Kestrel started "), std::string::npos);
  EXPECT_EQ(run.log.find("Terminating"), std::string::npos) << "without autoexit it stays open";
}

TEST(Startup, AutoexitEndsAFailedStartWithItsCode) {
  auto run = RunApp({"stunurl", "a.b", "autoexit"});
  EXPECT_TRUE(run.endedByItself);
  EXPECT_EQ(run.exitCode, 8);
  EXPECT_NE(run.log.find("Entered STUN Server is invalid, couldn't start test" + kEnd +
                         "Terminating (RC = 0x8, 8(d))" + kEnd),
            std::string::npos);
}

TEST(Startup, OnlyLogfileStartsNoTest) {
  harness::TempDir dir;
  std::string path = dir / "own.log";
  auto run = RunApp({"logfile", path});
  EXPECT_FALSE(run.endedByItself);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.log, kPreamble + "Log file: " + path + kEnd);
}

// Offscreen nobody can fill in the fields: with autoexit the empty start is made at once.
TEST(Startup, HeadlessAutoexitWithoutServerEndsAtOnceWithTwelve) {
  harness::TempDir dir;
  std::string path = dir / "own.log";
  auto run = RunApp({"logfile", path, "autoexit"});
  EXPECT_TRUE(run.endedByItself);
  EXPECT_EQ(run.exitCode, 12);
  EXPECT_NE(run.log.find("No STUN server specified" + kEnd + "No TURN server specified" + kEnd +
                         "No valid Turn/Stun server specified, test not started" + kEnd +
                         "Terminating (RC = 0xc, 12(d))" + kEnd),
            std::string::npos)
      << run.log;
}

TEST(Startup, TestDoneCopiesTheCodeEveryTime) {
  auto run = RunApp({}, [](CKestrelDlg& dialog) {
    dialog.m_resultCode = 33;
    dialog.SendMessage(WM_KESTREL_TEST_DONE);
    EXPECT_TRUE(dialog.IsWindowVisible()) << "without autoexit the dialog stays";
    dialog.m_resultCode = 5;
  });
  EXPECT_EQ(run.exitCode, 33) << "the code of the last WM_KESTREL_TEST_DONE, not the last result";
}

}  // namespace
