// Runs the application object as the program does (command line, modal dialog, exit code) on
// Qt's offscreen platform, so tests can drive the real dialog and read its log.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "dialog/kestrel_dlg.h"
#include "tests/support/temp_dir.h"
#include "tests/support/temp_files.h"

namespace harness {

// Makes the Qt application, the UI thread and the program's resources; once per process.
void InitGuiOnce();

struct AppRun {
  int exitCode = -1;
  std::string log;             // the log file's bytes after the run
  std::string logPath;         // where the log was written
  std::u16string status;       // the status text when the dialog was last seen open
  bool endedByItself = false;  // the dialog ended without the harness closing it
};

// Runs the program with args (without the program name). When the dialog is still open once
// start-up is over, whileOpen (if any) runs inside the dialog's loop, then Escape closes it.
// Without "logfile" in args the log goes to a fresh file in a temporary directory.
AppRun RunApp(std::vector<std::string> args,
              const std::function<void(CKestrelDlg&)>& whileOpen = {});

// Serves the UI thread's events until done() holds or timeoutMs passed; returns done().
bool WaitUntil(const std::function<bool()>& done, int timeoutMs);

// The text of a control.
std::u16string ControlText(CKestrelDlg& dialog, int id);
using kestrel::testing::ReadFile;
using kestrel::testing::TempDir;

}  // namespace harness
