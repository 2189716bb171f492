#include "dialog/signal_handling.h"

#include <string.h>

#include "dialog/kestrel_app.h"
#include "platform/afx/termination_signals.h"
#include "platform/afx/ui_thread.h"
#include "platform/afx/win_app.h"
#include "platform/afx/wnd.h"
#include "probe/log_file.h"

namespace {

// Written straight to the log's descriptor when the orderly end does not come in time; what the
// log still had buffered is lost then.
constexpr char kLastLine[] = "Terminating at once: the program did not end in time\r\n\r";

// As the close box does; with no window (start-up or teardown) the program is ending anyway.
void CloseDialog(CKestrelApp& app) {
  if (CWnd* window = app.m_pMainWnd.load()) {
    window->SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED));
  }
}

// A dialog on a display with nothing from the command line waits for its user to start a test.
bool WaitsForItsUser(const CKestrelApp::CKestrelCommandLineInfo& info) {
  const bool valuesCame = !info.m_stunUrl.IsEmpty() || !info.m_turnUrl.IsEmpty() ||
                          !info.m_turnUser.IsEmpty() || !info.m_turnPassword.IsEmpty();
  return !IsHeadless() && !valuesCame && !info.m_unknownParam;
}

}  // namespace

void InstallSignalHandling() {
  // From the first cause on, no log write waits for a log that does not drain; a cause that comes
  // after the end was settled (the destructors still write out the log) stops the waits too.
  afx::InstallTerminationSignals(LogFileDescriptor, kLastLine, SetProgramEnding);
}

void StartSignalHandling(CKestrelApp& app) {
  afx::ServeTerminationSignals([&app](afx::TerminationCause) { CloseDialog(app); });
  // A command line that starts the test by itself (or ends at once) is bounded from here: the
  // log's first lines, written before the test starts, may already wait on a log that does not
  // drain.
  if (app.m_cmdInfo.m_autoExit && !WaitsForItsUser(app.m_cmdInfo)) {
    WatchRun(app);
  }
}

void WatchRun(const CKestrelApp& app) {
  AFX_ASSERT_UI_THREAD();
  // Armed once: a run that the command line started keeps the bound counted from start-up.
  static bool armed = false;
  if (app.m_cmdInfo.m_autoExit && !armed) {
    armed = true;
    afx::ArmWatchdog(kAutoExitSeconds);
  }
}

void EndSignalHandling(CKestrelApp& app) {
  const afx::TerminationCause cause = afx::CloseTerminationSignals();
  if (cause.signo == 0) {
    return;
  }
  const int code = cause.ExitCode();
  app.m_signalExitCode = code;
  // Written only now, so that no line of the torn-down run can follow it.
  if (cause.watchdog) {
    LogPrintf("Terminating: no result within %u s (RC = 0x%x, %d(d))\n\r", kAutoExitSeconds, code,
              code);
  } else {
    LogPrintf("Terminating on SIG%s (RC = 0x%x, %d(d))\n\r", sigabbrev_np(cause.signo), code, code);
  }
}
