// The dialog's commands beside the test: About, Show password and Show Log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <cstdlib>
#include <fstream>

#include "about/kestrel_about_box.h"
#include "platform/afx/ui_thread.h"
#include "probe/log_file.h"
#include "res/resource.h"
#include "tests/dialog/app_harness.h"

namespace {

QLineEdit* PasswordField(CKestrelDlg& dialog) {
  return qobject_cast<QLineEdit*>(dialog.GetDlgItem(IDC_TURN_PASSWORD)->GetSafeHwnd());
}

void ClickShowPassword(CKestrelDlg& dialog) {
  qobject_cast<QCheckBox*>(dialog.GetDlgItem(IDC_SHOW_PASSWORD)->GetSafeHwnd())->click();
}

TEST(About, OneBoxAtATimeFilledAnew) {
  harness::RunApp({}, [](CKestrelDlg& dialog) {
    dialog.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_ABOUT, BN_CLICKED));
    KestrelAboutBox* first = dialog.m_aboutBox;
    ASSERT_NE(first, nullptr);
    QWidget* window = first->GetSafeHwnd();
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->windowFlags() & Qt::WindowCloseButtonHint) << "no close button";
    EXPECT_EQ(window->windowTitle(), QStringLiteral("About Kestrel"));
    CString version;
    first->GetDlgItemText(IDC_ABOUT_VERSION, version);
    EXPECT_EQ(version.str(), u"Kestrel, Version 1.0.0.7, Copyright (C) 2014 Brennik");
    CString upper;
    CString lower;
    first->GetDlgItemText(IDC_ABOUT_LICENSE_UPPER, upper);
    first->GetDlgItemText(IDC_ABOUT_LICENSE_LOWER, lower);
    EXPECT_NE(upper.Find(u"Crypto++"), -1) << "the component list goes to the upper control";
    EXPECT_NE(lower.Find(u"WARRANT"), -1) << "the disclaimer goes to the lower control";

    // Escape only hides the box; About then replaces it with a new one.
    first->SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED));
    EXPECT_FALSE(first->IsWindowVisible());
    first->SetDlgItemText(IDC_ABOUT_VERSION, u"changed");
    dialog.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_ABOUT, BN_CLICKED));
    ASSERT_NE(dialog.m_aboutBox, nullptr);
    EXPECT_TRUE(dialog.m_aboutBox->IsWindowVisible());
    dialog.m_aboutBox->GetDlgItemText(IDC_ABOUT_VERSION, version);
    EXPECT_EQ(version.str(), u"Kestrel, Version 1.0.0.7, Copyright (C) 2014 Brennik");

    // OK hides it too; pressing About twice while shown keeps one box.
    dialog.m_aboutBox->SendMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED));
    EXPECT_FALSE(dialog.m_aboutBox->IsWindowVisible());
    dialog.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_ABOUT, BN_CLICKED));
    dialog.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_ABOUT, BN_CLICKED));
    int shown = 0;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      shown += (top->isVisible() && top->windowTitle() == QStringLiteral("About Kestrel")) ? 1 : 0;
    }
    EXPECT_EQ(shown, 1);
  });
}

TEST(About, GrabIsComplete) {
  const char* out = std::getenv("KESTREL_GRAB_DIR");
  harness::RunApp({}, [&](CKestrelDlg& dialog) {
    dialog.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_ABOUT, BN_CLICKED));
    QPixmap grab = dialog.m_aboutBox->GetSafeHwnd()->grab();
    EXPECT_GT(grab.width(), 300);
    EXPECT_GT(grab.height(), 500);
    if (out != nullptr) {
      grab.save(QString::fromUtf8(out) + "/about.png");
      dialog.GetSafeHwnd()->grab().save(QString::fromUtf8(out) + "/dialog.png");
    }
  });
}

TEST(ShowPassword, TogglesMaskWithCaretAtTheEnd) {
  for (std::u16string password : {std::u16string(u"s3cr\u00e9t"), std::u16string()}) {
    harness::RunApp({}, [&](CKestrelDlg& dialog) {
      dialog.SetDlgItemText(IDC_TURN_PASSWORD, password.c_str());
      QLineEdit* field = PasswordField(dialog);
      dialog.GetSafeHwnd()->activateWindow();
      ClickShowPassword(dialog);
      EXPECT_EQ(field->echoMode(), QLineEdit::Normal);
      EXPECT_EQ(field->text().size(), static_cast<int>(password.size()));
      EXPECT_EQ(field->cursorPosition(), static_cast<int>(password.size()));
      EXPECT_FALSE(field->hasSelectedText());
      EXPECT_EQ(dialog.GetSafeHwnd()->focusWidget(), field);
      ClickShowPassword(dialog);
      EXPECT_EQ(field->echoMode(), QLineEdit::Password) << "the field's own mask is back";
      EXPECT_EQ(field->cursorPosition(), static_cast<int>(password.size()));
      EXPECT_NE(dialog.m_passwordChar, 0);
    });
  }
}

class ShowLog : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.ok());
    // A stand-in editor opener that records its arguments, one per line.
    m_record = m_dir / "opened.txt";
    std::string stub = m_dir / "xdg-open";
    std::ofstream(stub) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                        << m_record << ".tmp'\nmv '" << m_record << ".tmp' '" << m_record << "'\n";
    chmod(stub.c_str(), 0755);
    m_oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (m_dir.path() + ":" + m_oldPath).c_str(), 1);
    setenv("DISPLAY", ":kestrel-test", 1);
  }
  void TearDown() override {
    setenv("PATH", m_oldPath.c_str(), 1);
    unsetenv("DISPLAY");
  }
  // The opener's arguments once it has run (bounded wait).
  std::string WaitForOpened() {
    harness::WaitUntil([&] { return access(m_record.c_str(), F_OK) == 0; }, 5000);
    return harness::ReadFile(m_record);
  }
  harness::TempDir m_dir{"kestrel-show-log"};
  std::string m_record;
  std::string m_oldPath;
};

TEST_F(ShowLog, ClosesTheLogAndOpensThatVeryFile) {
  std::string path = m_dir / "my \"odd\" log; $(touch pwned).txt";
  auto run = harness::RunApp({"logfile", path}, [&](CKestrelDlg& dialog) {
    ASSERT_TRUE(IsLogOpen());
    dialog.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_SHOW_LOG, BN_CLICKED));
    EXPECT_FALSE(IsLogOpen());
    EXPECT_EQ(WaitForOpened(), path + "\n") << "one argument, the path itself";
    // Show Log again while closed: only the opener starts again.
    unlink(m_record.c_str());
    dialog.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_SHOW_LOG, BN_CLICKED));
    EXPECT_EQ(WaitForOpened(), path + "\n");
    // The next start appends its run header after what the file held.
    dialog.SetDlgItemText(IDC_STUN_SERVER, u"a.b");
    dialog.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_START_TEST, BN_CLICKED));
  });
  EXPECT_EQ(run.log.find("Kestrel, Version 1.0.0.7"), 0u);
  EXPECT_NE(run.log.find("******* Kestrel started "), std::string::npos);
  EXPECT_NE(run.log.find("Entered STUN Server is invalid"), std::string::npos);
  EXPECT_NE(access((m_dir / "pwned").c_str(), F_OK), 0) << "no shell ever saw the path";
}

// A relative name reaches the opener as an absolute path: never an option, never a URL.
TEST_F(ShowLog, RelativeNameReachesTheOpenerAbsolute) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  ASSERT_EQ(chdir(m_dir.path().c_str()), 0);
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof(here)), nullptr);
  ASSERT_EQ(mkdir("sub:dir", 0700), 0);
  for (std::string name : {"-v.txt", "sub:dir.txt", "sub:dir/x.txt", "http:x.txt"}) {
    unlink(m_record.c_str());
    harness::RunApp({"logfile", name}, [&](CKestrelDlg& dialog) {
      dialog.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_SHOW_LOG, BN_CLICKED));
      EXPECT_EQ(WaitForOpened(), std::string(here) + "/" + name + "\n");
    });
  }
  ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(ShowLog, WithoutADisplayNothingStarts) {
  unsetenv("DISPLAY");
  harness::RunApp({}, [&](CKestrelDlg& dialog) {
    dialog.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_SHOW_LOG, BN_CLICKED));
    EXPECT_FALSE(IsLogOpen());
  });
  EXPECT_NE(access(m_record.c_str(), F_OK), 0);
}

}  // namespace
