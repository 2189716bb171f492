#include "app/signal_handling.h"

#include <string.h>

#include "app/kestrel_app.h"
#include "platform/afx/termination_signals.h"
#include "platform/afx/wnd.h"
#include "test/log_file.h"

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

}  // namespace

void InstallSignalHandling() {
  afx::InstallTerminationSignals(LogFileDescriptor, kLastLine);
}

void StartSignalHandling(CKestrelApp& app) {
  afx::ServeTerminationSignals([&app](afx::TerminationCause) { CloseDialog(app); });
}

void WatchRun(const CKestrelApp& app) {
  if (app.m_cmdInfo.m_autoExit) {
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
