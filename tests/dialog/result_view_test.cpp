// A finished run as the dialog shows it: the result table in the list and the verdict in the
// status text, against a real coturn on loopback.
#include <gtest/gtest.h>

#include <QListWidget>
#include <cstdlib>

#include "dialog/kestrel_app.h"
#include "platform/afx/controls.h"
#include "res/resource.h"
#include "tests/dialog/app_harness.h"
#include "tests/support/coturn_server.h"
#include "tests/support/host_network.h"

namespace {

TEST(ResultView, FinishedRunShowsTableAndVerdict) {
  if (!kestrel::testing::CoturnServer::Available()) {
    GTEST_SKIP() << "coturn is not installed (apt-get install coturn)";
  }
  if (!kestrel::testing::HasNonLoopbackIpv4()) {
    GTEST_SKIP() << "no IPv4 interface address besides loopback: the run could gather no "
                    "candidate to reach 127.0.0.1 from";
  }
  kestrel::testing::CoturnOptions options;
  options.enableCli = false;
  kestrel::testing::CoturnServer server(options);
  ASSERT_TRUE(server.ok()) << server.error();
  std::string address = server.host() + ":" + std::to_string(server.turn_port());

  std::vector<std::u16string> stored;
  QStringList shown;
  std::u16string status;
  auto run = harness::RunApp(
      {"stunurl", address, "turnurl", address, "turnusr", "alice", "turnpw", server.secret()},
      [&](CKestrelDlg& dialog) {
        CWnd* start = dialog.GetDlgItem(IDC_START_TEST);
        // Over once the evaluation has enabled Start test and WM_KESTREL_TEST_DONE has followed.
        ASSERT_TRUE(harness::WaitUntil(
            [&] {
              return start->IsWindowEnabled() && dialog.m_endTime != 0 && theApp.m_exitCode != 0;
            },
            8000));
        auto* list = dynamic_cast<afx::ControlWnd*>(dialog.GetDlgItem(IDC_RESULT_LIST));
        for (const CString& row : list->ListStrings()) {
          stored.push_back(row.str());
        }
        auto* widget = qobject_cast<QListWidget*>(list->GetSafeHwnd());
        for (int i = 0; i < widget->count(); ++i) {
          shown.push_back(widget->item(i)->text());
        }
        status = harness::ControlText(dialog, IDC_STATUS_TEXT);
        if (const char* dir = std::getenv("KESTREL_GRAB_DIR")) {
          dialog.GetSafeHwnd()->grab().save(QString::fromUtf8(dir) + "/finished-run.png");
        }
      });
  EXPECT_EQ(run.exitCode, 33);
  EXPECT_EQ(status,
            u"STUN test passed, TURN server found but test failed (check STUN/TURN "
            u"server topology)");
  ASSERT_GE(stored.size(), 5u) << "header, dashes, local, stun and turn rows";
  EXPECT_EQ(stored[0].substr(0, 8), u"Type    ");
  EXPECT_EQ(stored[1], std::u16string(90, u'-'));
  ASSERT_EQ(shown.size(), static_cast<qsizetype>(stored.size()));
  for (size_t i = 2; i < stored.size(); ++i) {
    EXPECT_EQ(stored[i].substr(stored[i].size() - 2), u"\n\r") << "the stored row keeps its end";
    EXPECT_FALSE(shown[static_cast<qsizetype>(i)].contains(QChar('\r')) ||
                 shown[static_cast<qsizetype>(i)].contains(QChar('\n')))
        << "the list does not draw it";
  }
}

// Each evaluation empties the list first: it shows the last evaluated run only.
TEST(ResultView, EachEvaluationEmptiesTheListFirst) {
  std::vector<std::u16string> shown;
  harness::RunApp({}, [&](CKestrelDlg& dialog) {
    dialog.m_iceServers.resize(1);
    dialog.m_iceServers[0].uri = "stun:192.0.2.1:3478";
    const std::vector<std::vector<std::string>> runs = {{"192.0.2.7:5000", "192.0.2.8:5000"},
                                                        {"192.0.2.9:6000"}};
    for (const auto& addresses : runs) {
      dialog.m_records.clear();
      for (const std::string& address : addresses) {
        CandidateRecord record;
        record.m_type = "local";
        record.m_localAddress = address;
        dialog.m_records.push_back(record);
      }
      dialog.m_factory->signaling_thread()->Invoke([&] { dialog.EvaluateResults(); });
    }
    auto* list = dynamic_cast<afx::ControlWnd*>(dialog.GetDlgItem(IDC_RESULT_LIST));
    for (const CString& row : list->ListStrings()) {
      shown.push_back(row.str());
    }
  });
  ASSERT_EQ(shown.size(), 3u) << "header, dashes and the second run's one row";
  EXPECT_EQ(shown[2].substr(0, 6 + 14), u"local 192.0.2.9:6000");
}

}  // namespace
