// Starting a test from the dialog: every outcome with its status text, log lines, Start test
// state and ICE server list.
#include <gtest/gtest.h>

#include <optional>

#include <QCoreApplication>
#include <QKeyEvent>

#include "platform/kit/testing_hooks.h"
#include "platform/win32/text_conversion.h"
#include "res/resource.h"
#include "tests/dialog/app_harness.h"
#include "tests/dialog/fake_candidate.h"
#include "tests/support/host_network.h"

namespace {

using harness::ControlText;

struct StartCase {
  const char* name;
  std::u16string stun, turn, user, password;
  kit::testing::Failure failure;
  bool injectFailure;
  int code;
  std::u16string status;
  bool startEnabled;
  std::vector<std::string> logLines;  // in order, after the run header
  std::vector<std::string> serverUris;
  friend void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }
};

class StartTestOutcome : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartTestOutcome, ReportsAsTheTableSays) {
  const StartCase& c = GetParam();
  std::optional<kit::testing::ScopedFailure> failure;
  if (c.injectFailure) {
    failure.emplace(c.failure);
  }
  int code = -1;
  std::u16string status;
  bool enabled = false;
  std::vector<std::string> uris;
  std::vector<std::string> users;
  auto run = harness::RunApp({}, [&](CKestrelDlg& dialog) {
    dialog.SetDlgItemText(IDC_STUN_SERVER, c.stun.c_str());
    dialog.SetDlgItemText(IDC_TURN_SERVER, c.turn.c_str());
    dialog.SetDlgItemText(IDC_TURN_USERNAME, c.user.c_str());
    dialog.SetDlgItemText(IDC_TURN_PASSWORD, c.password.c_str());
    dialog.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_START_TEST, BN_CLICKED));
    code = dialog.m_resultCode;
    status = ControlText(dialog, IDC_STATUS_TEXT);
    enabled = dialog.GetDlgItem(IDC_START_TEST)->IsWindowEnabled();
    for (const auto& server : dialog.m_iceServers) {
      uris.push_back(server.uri);
      users.push_back(server.username);
    }
  });
  EXPECT_EQ(code, c.code);
  EXPECT_EQ(run.exitCode, c.code)
      << "a failed start sends WM_KESTREL_TEST_DONE; a started one does not";
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(enabled, c.startEnabled);
  EXPECT_EQ(uris, c.serverUris);
  size_t at = run.log.find(" *******\r\n\r");
  ASSERT_NE(at, std::string::npos) << "the run header comes first";
  at += 11;
  for (const std::string& line : c.logLines) {
    size_t found = run.log.find(line + "\r\n\r", at);
    EXPECT_EQ(found, at) << "expected next: " << line << "\nlog:\n" << run.log;
    at = found == std::string::npos ? at : found + line.size() + 3;
  }
  EXPECT_EQ(run.log.find("secret-pw"), std::string::npos) << "the password never reaches the log";
  if (!users.empty() && uris.back().rfind("turn:", 0) == 0) {
    EXPECT_NE(users.back().find(":alice"), std::string::npos);
  }
}

using F = kit::testing::Failure;
INSTANTIATE_TEST_SUITE_P(
    Table, StartTestOutcome,
    ::testing::Values(
        StartCase{"StunInvalid",
                  u"a.b",
                  u"also bad",
                  u"",
                  u"",
                  F::kCount,
                  false,
                  8,
                  u"Entered STUN Server is invalid, couldn't start test",
                  true,
                  {"Entered STUN Server is invalid, couldn't start test"},
                  {}},
        StartCase{"TurnInvalid",
                  u"1.2.3.4",
                  u"x",
                  u"",
                  u"",
                  F::kCount,
                  false,
                  128,
                  u"Entered TURN Server is invalid, couldn't start test",
                  true,
                  {"Entered TURN Server is invalid, couldn't start test"},
                  {}},
        StartCase{"ColonInUser",
                  u"",
                  u"1.2.3.4",
                  u"a:b",
                  u"secret-pw",
                  F::kCount,
                  false,
                  64,
                  u"Turn Server credentials problem",
                  true,
                  {"No STUN server specified", "ERROR: using ':' invalid in the username",
                   "TURN server local credentials problem"},
                  {}},
        StartCase{"NoServer",
                  u"",
                  u" ",
                  u"",
                  u"",
                  F::kCount,
                  false,
                  12,
                  u"Please enter a valid STUN and/or TURN server",
                  true,
                  {"No STUN server specified", "No TURN server specified",
                   "No valid Turn/Stun server specified, test not started"},
                  {}},
        // The observer's allocation yields nothing: the list is complete, no
        // connection is made.
        StartCase{"NoOfferObserver",
                  u"1.2.3.4",
                  u"1.2.3.5",
                  u"alice",
                  u"secret-pw",
                  F::kObjectAllocation,
                  true,
                  11,
                  u"FATAL: SDP observer couln't be created, test stopped",
                  true,
                  {"STUN server used: stun:1.2.3.4:3478", "TURN server used: turn:1.2.3.5:3478",
                   "SDP observer couln't be created, test stopped"},
                  {"stun:1.2.3.4:3478", "turn:1.2.3.5:3478"}},
        StartCase{"NoConnection",
                  u"1.2.3.4",
                  u"",
                  u"",
                  u"",
                  F::kPeerConnectionCreation,
                  true,
                  11,
                  u"Peer Connection couln't be created, test stopped",
                  true,
                  {"STUN server used: stun:1.2.3.4:3478", "No TURN server specified",
                   "Peer Connection couln't be created, test stopped"},
                  {"stun:1.2.3.4:3478"}},
        // A form the entry check lets pass but the kit cannot read.
        StartCase{"KitRefusesTheAddress",
                  u"",
                  u"1.2.3.4:99999",
                  u"alice",
                  u"secret-pw",
                  F::kCount,
                  false,
                  11,
                  u"Peer Connection couln't be created, test stopped",
                  true,
                  {"No STUN server specified", "TURN server used: turn:1.2.3.4:99999",
                   "The kit cannot read the server address turn:1.2.3.4:99999",
                   "Peer Connection couln't be created, test stopped"},
                  {"turn:1.2.3.4:99999"}},
        StartCase{
            "Started",
            u" 127.0.0.1 ",
            u"127.0.0.2:5349",
            u"alice",
            u"secret-pw",
            F::kCount,
            false,
            0,
            u"STUN Server format ok, starting test",
            false,
            {"STUN server used: stun:127.0.0.1:3478", "TURN server used: turn:127.0.0.2:5349"},
            {"stun:127.0.0.1:3478", "turn:127.0.0.2:5349"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StartTest, SecondStartReplacesTheConnection) {
  if (!kestrel::testing::HasNonLoopbackIpv4()) {
    GTEST_SKIP() << "no IPv4 interface address besides loopback: the run would gather no host "
                    "candidate";
  }
  harness::RunApp({}, [&](CKestrelDlg& dialog) {
    // Nothing answers on the discard port: the run ends by itself within the transaction time.
    dialog.SetDlgItemText(IDC_STUN_SERVER, u"127.0.0.1:9");
    dialog.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_START_TEST, BN_CLICKED));
    ASSERT_EQ(dialog.m_resultCode, 0);
    // The run is over once its evaluation has enabled Start test again.
    CWnd* start = dialog.GetDlgItem(IDC_START_TEST);
    ASSERT_TRUE(harness::WaitUntil(
        [&] { return start->IsWindowEnabled() && dialog.m_endTime != 0; }, 8000));
    talk_base::scoped_refptr<webrtc::PeerConnectionInterface> first = dialog.m_peerConnection;
    auto* observer = dialog.m_sdpObserver.get();
    EXPECT_FALSE(dialog.m_records.empty()) << "host candidates at least";
    EXPECT_FALSE(dialog.m_laterRecords.empty()) << "component 2's host candidates";
    EXPECT_FALSE(dialog.m_serverOutcomes.empty()) << "the STUN server's timeouts";
    dialog.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_START_TEST, BN_CLICKED));
    ASSERT_EQ(dialog.m_resultCode, 0);
    EXPECT_NE(dialog.m_peerConnection.get(), first.get());
    EXPECT_TRUE(dialog.m_records.empty()) << "the first run's records went with its connection";
    EXPECT_TRUE(dialog.m_laterRecords.empty()) << "… and so did the other components'";
    EXPECT_TRUE(dialog.m_serverOutcomes.empty()) << "… and so did its servers' outcomes";
    EXPECT_EQ(dialog.m_sdpObserver.get(), observer) << "one offer observer serves every run";
    EXPECT_EQ(dialog.m_endTime, 0) << "closing a finished run reports nothing more";
  });
}

TEST(StartTest, WithoutFactoryTriesOnceMore) {
  kit::testing::SetFailure(kit::testing::Failure::kFactoryCreation, true);
  std::u16string status;
  int code = -1;
  auto run = harness::RunApp({}, [&](CKestrelDlg& dialog) {
    dialog.SetDlgItemText(IDC_STUN_SERVER, u"127.0.0.1:9");
    // Still failing: the start reports as a connection that cannot be made.
    dialog.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_START_TEST, BN_CLICKED));
    code = dialog.m_resultCode;
    status = ControlText(dialog, IDC_STATUS_TEXT);
    // Now the factory can be made: the start goes through.
    kit::testing::SetFailure(kit::testing::Failure::kFactoryCreation, false);
    EXPECT_EQ(dialog.StartTest(), 0);
  });
  kit::testing::ClearFailures();
  EXPECT_EQ(code, 11);
  EXPECT_EQ(status, u"Peer Connection couln't be created, test stopped");
}

}  // namespace

namespace {

TEST(StartTest, AnOfferThatFailsStillEndsTheRun) {
  kit::testing::ScopedFailure fail(kit::testing::Failure::kCreateOffer);
  auto run = harness::RunApp({"stunurl", "127.0.0.1:9", "autoexit"});
  EXPECT_TRUE(run.endedByItself) << "autoexit must not wait for candidates that never come";
  EXPECT_EQ(run.exitCode, 10);
  EXPECT_NE(run.log.find("CreateSessionDescriptionObserver OnFailure: "), std::string::npos);
  EXPECT_NE(run.log.find("No ICE candidates received/no local IP address found, test failed "
                         "(check LAN connection/cable)\r\n\r"),
            std::string::npos);
}

}  // namespace

namespace {

// Enter in an edit field is the dialog's OK command: it starts a test exactly as the button does,
// and does nothing while the button is disabled.
TEST(StartTest, EnterInAFieldStartsATestOnlyWhileStartIsEnabled) {
  std::vector<int> codes;
  harness::RunApp({}, [&](CKestrelDlg& dialog) {
    QWidget* field = dialog.GetDlgItem(IDC_STUN_SERVER)->GetSafeHwnd();
    auto pressEnter = [&] {
      QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
      field->setFocus();
      QCoreApplication::sendEvent(field, &press);
    };
    dialog.SetDlgItemText(IDC_STUN_SERVER, u"a.b");
    dialog.m_resultCode = -1;
    pressEnter();
    codes.push_back(dialog.m_resultCode);
    dialog.GetDlgItem(IDC_START_TEST)->EnableWindow(FALSE);
    dialog.m_resultCode = -1;
    pressEnter();
    codes.push_back(dialog.m_resultCode);
  });
  EXPECT_EQ(codes, (std::vector<int>{8, -1}));
}

TEST(StartTest, EscapeDuringARunEndsTheDialog) {
  auto run = harness::RunApp({}, [&](CKestrelDlg& dialog) {
    dialog.SetDlgItemText(IDC_STUN_SERVER, u"127.0.0.1:9");
    dialog.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_START_TEST, BN_CLICKED));
    ASSERT_EQ(dialog.m_resultCode, 0);
    // The harness presses Escape next, while the run still waits for its answer.
  });
  EXPECT_EQ(run.exitCode, 0) << "no WM_KESTREL_TEST_DONE came: the exit code stays 0";
  EXPECT_EQ(run.log.find("Test result"), std::string::npos) << "the closed run is not evaluated";
}

}  // namespace

namespace {

// One start of a sequence in one dialog, where no connection can be made: every start that
// passes validation builds its list and ends with code 11, so the next start follows at once.
struct StartStep {
  const char16_t* stun;
  const char16_t* turn;
  int code;
  const char16_t* stunField;  // the fields after the start
  const char16_t* turnField;
  const char16_t* turnUri;  // m_turnUri after the start
  std::vector<std::string> serverUris;
};

// A start writes each valid entry's normal form back into its field, rebuilds the list only
// when both entries pass, and reads no TURN entry after an invalid STUN entry.
TEST(StartTest, FieldsAndServerListFromOneStartToTheNext) {
  const std::vector<std::string> kFirstList = {"stun:127.0.0.1:3478", "turn:127.0.0.2:5349"};
  const StartStep steps[] = {
      {.stun = u" 127.0.0.1 ",
       .turn = u"127.0.0.2:5349",
       .code = 11,
       .stunField = u"stun:127.0.0.1:3478",
       .turnField = u"turn:127.0.0.2:5349",
       .turnUri = u"turn:127.0.0.2:5349",
       .serverUris = kFirstList},
      // The same entries again: the list is built anew, not appended to.
      {.stun = u"stun:127.0.0.1:3478",
       .turn = u"turn:127.0.0.2:5349",
       .code = 11,
       .stunField = u"stun:127.0.0.1:3478",
       .turnField = u"turn:127.0.0.2:5349",
       .turnUri = u"turn:127.0.0.2:5349",
       .serverUris = kFirstList},
      // An invalid STUN entry: the TURN field is neither read nor rewritten; the list stays.
      {.stun = u"a.b",
       .turn = u" 127.0.0.3 ",
       .code = 8,
       .stunField = u"a.b",
       .turnField = u" 127.0.0.3 ",
       .turnUri = u"turn:127.0.0.2:5349",
       .serverUris = kFirstList},
      // An invalid TURN entry: the STUN field shows its normal form already; the list stays.
      {.stun = u"127.0.0.4",
       .turn = u"x",
       .code = 128,
       .stunField = u"stun:127.0.0.4:3478",
       .turnField = u"x",
       .turnUri = u"",
       .serverUris = kFirstList},
      {.stun = u"",
       .turn = u"127.0.0.5",
       .code = 11,
       .stunField = u"",
       .turnField = u"turn:127.0.0.5:3478",
       .turnUri = u"turn:127.0.0.5:3478",
       .serverUris = {"turn:127.0.0.5:3478"}},
  };
  kit::testing::ScopedFailure noConnection(kit::testing::Failure::kPeerConnectionCreation);
  harness::RunApp({}, [&](CKestrelDlg& dialog) {
    dialog.SetDlgItemText(IDC_TURN_USERNAME, u"alice");
    for (const StartStep& step : steps) {
      SCOPED_TRACE(std::string("STUN entry ") + Utf16ToUtf8(step.stun) + ", TURN entry " +
                   Utf16ToUtf8(step.turn));
      dialog.SetDlgItemText(IDC_STUN_SERVER, step.stun);
      dialog.SetDlgItemText(IDC_TURN_SERVER, step.turn);
      dialog.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_START_TEST, BN_CLICKED));
      EXPECT_EQ(dialog.m_resultCode, step.code);
      EXPECT_EQ(ControlText(dialog, IDC_STUN_SERVER), step.stunField);
      EXPECT_EQ(ControlText(dialog, IDC_TURN_SERVER), step.turnField);
      EXPECT_EQ(dialog.m_turnUri.str(), step.turnUri);
      std::vector<std::string> uris;
      for (const auto& server : dialog.m_iceServers) {
        uris.push_back(server.uri);
      }
      EXPECT_EQ(uris, step.serverUris);
    }
  });
}

TEST(StartTest, MessageStartDoesNothingWhileATestRuns) {
  harness::RunApp({}, [&](CKestrelDlg& dialog) {
    // Nothing answers on the discard port: the run waits for its STUN answer.
    dialog.SetDlgItemText(IDC_STUN_SERVER, u"127.0.0.1:9");
    dialog.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_START_TEST, BN_CLICKED));
    ASSERT_EQ(dialog.m_resultCode, 0);
    ASSERT_FALSE(dialog.GetDlgItem(IDC_START_TEST)->IsWindowEnabled());
    auto* running = dialog.m_peerConnection.get();
    dialog.m_resultCode = -1;
    dialog.SendMessage(WM_KESTREL_TEST_START);
    EXPECT_EQ(dialog.m_resultCode, -1) << "no start ran";
    EXPECT_EQ(dialog.m_peerConnection.get(), running);
  });
}

// The earlier connection may report a candidate up to its close: the records are emptied only
// after the close, so that such a candidate goes with them.
TEST(StartTest, RecordsAreEmptiedOnlyAfterTheEarlierConnectionIsClosed) {
  harness::RunApp({}, [&](CKestrelDlg& dialog) {
    dialog.SetDlgItemText(IDC_STUN_SERVER, u"127.0.0.1:9");
    ASSERT_EQ(dialog.StartTest(), 0);
    // On the signaling thread: the status text is served by the UI thread only once it waits
    // for the signaling thread, and the first wait of the next start is the close of the earlier
    // connection. So the late candidate comes while the close waits to run.
    harness::FakeCandidate late(1, "candidate:late 1 udp 1 127.0.0.1 9 typ host");
    dialog.m_factory->signaling_thread()->Post([&dialog, &late] {
      dialog.SetDlgItemText(IDC_STATUS_TEXT, u"late candidate");
      dialog.m_pcObserver.OnICECandidate(&late);
    });
    ASSERT_EQ(dialog.StartTest(), 0);
    EXPECT_TRUE(dialog.m_records.empty()) << "a candidate of the closed connection was kept";
  });
}

}  // namespace
