// The kit's signaling thread reaches the dialog's windows while the UI thread waits for the
// signaling thread: both keep serving their inboxes, so neither blocks the other.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "dialog/kestrel_app.h"
#include "res/resource.h"
#include "tests/dialog/app_harness.h"

namespace {

TEST(Threads, SignalingThreadSendsWhileUiThreadWaits) {
  constexpr int kRounds = 500;
  int completed = 0;
  int messagesSeen = 0;
  auto run = harness::RunApp({}, [&](CKestrelDlg& dialog) {
    talk_base::Thread* signaling = dialog.m_factory->signaling_thread();
    for (int i = 0; i < kRounds; ++i) {
      bool ran = signaling->Invoke([&] {
        // On the signaling thread: a control text and a message, both served by the UI thread
        // while it waits in Invoke.
        std::u16string text = u"round " + std::u16string(1, char16_t(u'0' + i % 10));
        dialog.SetDlgItemText(IDC_STATUS_TEXT, text.c_str());
        dialog.m_resultCode = i;
        dialog.SendMessage(WM_KESTREL_TEST_DONE);
        messagesSeen += theApp.m_exitCode == i ? 1 : 0;
      });
      completed += ran ? 1 : 0;
    }
  });
  EXPECT_EQ(completed, kRounds);
  EXPECT_EQ(messagesSeen, kRounds);
  EXPECT_EQ(run.status, u"round 9");
}

TEST(Threads, SendToAGoneWindowReturnsAtOnce) {
  std::atomic<CKestrelDlg*> seen{nullptr};
  harness::RunApp({}, [&](CKestrelDlg& dialog) { seen = &dialog; });
  // The dialog object is gone with its window; only its absence from the main-window pointer
  // protects later callbacks.
  EXPECT_EQ(theApp.m_pMainWnd.load(), nullptr);
  CDialog dialog(IDD_KESTREL_DIALOG);
  std::thread other([&] {
    EXPECT_EQ(dialog.SendMessage(WM_KESTREL_TEST_DONE), 0);
    dialog.SetDlgItemText(IDC_STATUS_TEXT, u"ignored");
  });
  other.join();
}

}  // namespace
