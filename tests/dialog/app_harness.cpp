#include "tests/dialog/app_harness.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <optional>
#include <sstream>

#include "dialog/kestrel_app.h"
#include "platform/afx/ui_thread.h"
#include "platform/win32/resource_module.h"
#include "probe/log_file.h"
#include "res/resource_image.h"

namespace harness {

// How long a run with autoexit may take to end by itself before the harness closes it.
constexpr int kAutoExitWaitMs = 120000;

void InitGuiOnce() {
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "kestrel-tests";
    static char* argv[] = {name, nullptr};
    auto* created = new QApplication(argc, argv);
    std::setlocale(LC_ALL, "C");
    afx::InitUiThread();
    SetProgramResourceImage(kKestrelResources, kKestrelResourcesSize);
    return created;
  }();
  (void)app;
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeoutMs) {
      return false;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    win32::Inbox::Current()->ServeAll();
  }
  return true;
}

std::u16string ControlText(CKestrelDlg& dialog, int id) {
  CString text;
  dialog.GetDlgItemText(id, text);
  return text.str();
}

AppRun RunApp(std::vector<std::string> args, const std::function<void(CKestrelDlg&)>& whileOpen) {
  InitGuiOnce();
  AppRun run;
  bool hasLogFile = false;
  std::optional<TempDir> ownDir;  // the log's directory when the harness made it
  for (const std::string& arg : args) {
    hasLogFile = hasLogFile || arg == "logfile";
  }
  if (!hasLogFile) {
    ownDir.emplace("kestrel-dialog");
    if (!ownDir->ok()) {
      return run;
    }
    run.logPath = *ownDir / "KestrelLog.txt";
    args.insert(args.begin(), {"logfile", run.logPath});
  }
  std::vector<std::string> storage = args;
  std::string program = "kestrel";
  std::vector<char*> argv = {program.data()};
  for (std::string& arg : storage) {
    argv.push_back(arg.data());
  }
  theApp.m_exitCode = 0;
  theApp.m_cmdInfo = CKestrelApp::CKestrelCommandLineInfo();
  theApp.SetArguments(static_cast<int>(argv.size()), argv.data());

  // Fires once the modal loop runs, that is only when start-up left the dialog open. With
  // autoexit and nothing to do, the run gets its time to end by itself first.
  bool autoExit = std::find(args.begin(), args.end(), "autoexit") != args.end();
  QTimer driver;
  driver.setInterval(autoExit && !whileOpen ? 20 : 0);
  QElapsedTimer sinceStart;
  sinceStart.start();
  bool closedByHarness = false;
  QObject::connect(&driver, &QTimer::timeout, [&] {
    auto* dialog = static_cast<CKestrelDlg*>(theApp.m_pMainWnd.load());
    if (dialog == nullptr) {
      return;
    }
    if (autoExit && !whileOpen && sinceStart.elapsed() < kAutoExitWaitMs) {
      return;
    }
    driver.stop();
    if (whileOpen) {
      whileOpen(*dialog);
    }
    run.status = ControlText(*dialog, 1004);
    closedByHarness = true;
    dialog->SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED));
  });
  driver.start(0);
  theApp.InitInstance();
  run.exitCode = theApp.ExitInstance();
  run.endedByItself = !closedByHarness;
  theApp.SetArguments(0, nullptr);
  CloseLog();
  if (run.logPath.empty()) {
    for (size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] == "logfile") {
        run.logPath = args[i + 1];
      }
    }
  }
  run.log = ReadFile(run.logPath);
  return run;
}

}  // namespace harness
