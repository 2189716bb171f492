// One dialog, in this process on the offscreen platform, runs 200 tests in a row through message
// 1110 against a real coturn (STUN and TURN on one port, the right secret), with Show Log between
// some of them, and is closed with Escape while one more run is under way. Checked: each run is
// started only once the previous evaluation enabled Start test again, ends in bounded time, and
// is evaluated exactly once (log lines and message 1109 against the starts); the process's own
// descriptors are the same after the last run as after the first, and after the dialog as before
// it. The resident memory is reported, not judged (the ASan build checks leaks).
#include <netinet/in.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <set>

#include "dialog/kestrel_app.h"
#include "probe/log_file.h"
#include "res/resource.h"
#include "tests/dialog/app_harness.h"
#include "tests/soak/process_figures.h"
#include "tests/soak/run_log.h"
#include "tests/support/coturn_server.h"
#include "tests/support/host_network.h"

namespace {

using kestrel::testing::CoturnOptions;
using kestrel::testing::CoturnServer;

constexpr int kRuns = 200;
constexpr int kShowLogEvery = 20;   // after the evaluation of every 20th run
constexpr int kRunBoundMs = 10000;  // a run ends within 5 s; twice that is a hang
constexpr char kSecret[] = "soak-secret";

using kestrel::testing::HasNonLoopbackIpv4;

using kestrel::testing::CountOf;

bool StartEnabled(CKestrelDlg& dialog) {
  return dialog.GetDlgItem(IDC_START_TEST)->IsWindowEnabled();
}

TEST(Soak, TwoHundredRunsInOneDialog) {
  if (!CoturnServer::Available()) {
    GTEST_SKIP() << "coturn (/usr/bin/turnserver) not installed";
  }
  if (!HasNonLoopbackIpv4()) {
    GTEST_SKIP() << "no IPv4 interface address besides loopback: no run could reach 127.0.0.1";
  }
  // Without a display Show Log only closes the log: no opener is started.
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  CoturnOptions options;
  options.secret = kSecret;
  options.enableCli = false;
  CoturnServer coturn(options);
  ASSERT_TRUE(coturn.ok()) << coturn.error();
  const std::string address = coturn.host() + ":" + std::to_string(coturn.stun_port());
  const std::u16string server(address.begin(), address.end());
  const std::u16string secret(std::begin(kSecret), std::end(kSecret) - 1);
  uint16_t silentPort = 0;
  const int silent = kestrel::testing::BindLoopback(SOCK_DGRAM, &silentPort);
  ASSERT_GE(silent, 0);
  const std::string silentAddress = "127.0.0.1:" + std::to_string(silentPort);
  const std::u16string silentServer(silentAddress.begin(), silentAddress.end());

  harness::InitGuiOnce();
  const soak::Snapshot beforeDialog = soak::TakeSnapshot();
  soak::Snapshot warm;            // after run 1
  soak::Snapshot last;            // after the last run
  std::vector<int> codes = {-1};  // by run number
  const auto began = std::chrono::steady_clock::now();

  harness::AppRun app = harness::RunApp({}, [&](CKestrelDlg& dialog) {
    dialog.SetDlgItemText(IDC_STUN_SERVER, server.c_str());
    dialog.SetDlgItemText(IDC_TURN_SERVER, server.c_str());
    dialog.SetDlgItemText(IDC_TURN_USERNAME, u"soak");
    dialog.SetDlgItemText(IDC_TURN_PASSWORD, secret.c_str());
    for (int run = 1; run <= kRuns; ++run) {
      ASSERT_TRUE(StartEnabled(dialog)) << "run " << run << ": Start test still disabled";
      theApp.m_exitCode = -1;
      dialog.SendMessage(WM_KESTREL_TEST_START);
      ASSERT_EQ(dialog.m_resultCode, 0) << "run " << run << " did not start";
      ASSERT_FALSE(StartEnabled(dialog)) << "run " << run << ": Start test stays on during a run";
      // Start test first: the evaluation enables it after it wrote the end time on the kit's
      // thread, so reading it first orders that write before the read below.
      ASSERT_TRUE(harness::WaitUntil([&] { return StartEnabled(dialog) && dialog.m_endTime != 0; },
                                     kRunBoundMs))
          << "run " << run << " hung";
      // Message 1109 follows the evaluation, with its result code.
      ASSERT_TRUE(harness::WaitUntil([&] { return theApp.m_exitCode != -1; }, kRunBoundMs));
      EXPECT_EQ(theApp.m_exitCode, dialog.m_resultCode) << "run " << run;
      codes.push_back(dialog.m_resultCode);
      if (run == 1) {
        warm = soak::TakeSnapshot();
      } else if (run == kRuns) {
        last = soak::TakeSnapshot();
      }
      if (run % kShowLogEvery == 0) {
        dialog.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_SHOW_LOG, BN_CLICKED));
        EXPECT_FALSE(IsLogOpen()) << "Show Log closes the log; the next start reopens it";
        EXPECT_TRUE(StartEnabled(dialog)) << "Show Log starts nothing";
      }
    }
    // One more run, against a STUN server that never answers and no TURN server, so that it
    // surely lasts its full time; RunApp closes the dialog with Escape (IDCANCEL) as soon as this
    // returns, while that run is under way.
    dialog.SetDlgItemText(IDC_STUN_SERVER, silentServer.c_str());
    dialog.SetDlgItemText(IDC_TURN_SERVER, u"");
    dialog.SendMessage(WM_KESTREL_TEST_START);
    EXPECT_EQ(dialog.m_resultCode, 0) << "the last run did not start";
    EXPECT_FALSE(StartEnabled(dialog));
  });
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  const soak::Snapshot afterDialog = soak::TakeSnapshot();
  close(silent);
  const int finished = static_cast<int>(codes.size()) - 1;

  std::cout << "soak: " << finished << " runs, then 1 closed by Escape, in " << seconds << " s\n"
            << "soak: own descriptors " << beforeDialog.OwnDescriptors() << " before the dialog, "
            << warm.OwnDescriptors() << " after run 1, " << last.OwnDescriptors() << " after run "
            << kRuns << ", " << afterDialog.OwnDescriptors()
            << " after the dialog (Qt pool threads " << warm.qtPoolThreads << ", "
            << last.qtPoolThreads << ", " << afterDialog.qtPoolThreads << ")\n"
            << "soak: VmRSS " << warm.rssKb << " kB after run 1, " << last.rssKb << " kB after run "
            << kRuns << "; VmHWM " << warm.hwmKb << " kB, " << last.hwmKb << " kB\n";
  RecordProperty("runs", finished);
  RecordProperty("seconds", std::to_string(seconds));
  RecordProperty("own_fds_run1", static_cast<int>(warm.OwnDescriptors()));
  RecordProperty("own_fds_last", static_cast<int>(last.OwnDescriptors()));
  RecordProperty("vmrss_run1_kb", std::to_string(warm.rssKb));
  RecordProperty("vmrss_last_kb", std::to_string(last.rssKb));
  RecordProperty("vmhwm_last_kb", std::to_string(last.hwmKb));
  if (HasFatalFailure()) {
    return;
  }

  // Each start has its run header; each finished run one evaluation and one verdict line; the
  // run closed by Escape none, and no message 1109 either.
  const std::vector<std::string> runs = soak::SplitRuns(app.log);
  ASSERT_EQ(runs.size(), static_cast<size_t>(kRuns + 2)) << "text before run 1, runs, Escape";
  for (int run = 1; run <= kRuns + 1; ++run) {
    const size_t expected = run <= kRuns ? 1 : 0;
    EXPECT_EQ(CountOf(runs[run], "----------Test result:------------"), expected) << "run " << run;
    EXPECT_EQ(CountOf(runs[run], "\r\n\r******* "), expected) << "verdict line of run " << run;
  }
  EXPECT_EQ(app.exitCode, codes.back()) << "the exit code of the last evaluated run";
  EXPECT_FALSE(app.endedByItself);

  // STUN passes and a relay comes on every run (17, or 33 where the relay's mapped address is in
  // the host's network), also when a run's host port repeats one of a run just before it: coturn
  // answers 437 to that Allocate and the kit redoes it from a fresh port (RFC 5766 6.4).
  ASSERT_TRUE(codes[1] == 17 || codes[1] == 33) << codes[1];
  for (int run = 2; run <= kRuns; ++run) {
    EXPECT_EQ(codes[run], codes[1]) << "run " << run << "\n" << runs[run];
  }

  EXPECT_EQ(last.OwnDescriptors(), warm.OwnDescriptors()) << "descriptors that differ:\n"
                                                          << soak::DescriptorDifference(warm, last);
  EXPECT_EQ(afterDialog.OwnDescriptors(), beforeDialog.OwnDescriptors())
      << "descriptors that differ:\n"
      << soak::DescriptorDifference(beforeDialog, afterDialog);
}

}  // namespace
