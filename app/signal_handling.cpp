#include "app/signal_handling.h"

#include <signal.h>
#include <string.h>

#include "app/kestrel_app.h"
#include "platform/afx/termination_signals.h"
#include "platform/afx/wnd.h"
#include "test/log_file.h"

namespace {

// Written straight to the log's descriptor when the orderly end does not come in time; what the
// log still had buffered is lost then.
constexpr char kLastLine[] = "Terminating at once: the program did not end in time\r\n\r";

void EndOnSignal(CKestrelApp& app, int signo) {
  const int code = 128 + signo;
  app.m_signalExitCode = code;
  if (signo == SIGALRM) {
    LogPrintf("Terminating: no result within %u s (RC = 0x%x, %d(d))\n\r", kAutoExitSeconds, code,
              code);
  } else {
    LogPrintf("Terminating on SIG%s (RC = 0x%x, %d(d))\n\r", sigabbrev_np(signo), code, code);
  }
  // As the close box does; with no window (start-up or teardown) the program is ending anyway.
  if (CWnd* window = app.m_pMainWnd.load()) {
    window->SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED));
  }
}

}  // namespace

void InstallSignalHandling() {
  afx::InstallTerminationSignals(LogFileDescriptor, kLastLine);
}

void StartSignalHandling(CKestrelApp& app) {
  if (!afx::TerminationSignalsInstalled()) {
    return;
  }
  afx::ServeTerminationSignals([&app](int signo) { EndOnSignal(app, signo); });
  if (app.m_cmdInfo.m_autoExit) {
    afx::ArmWatchdog(kAutoExitSeconds);
  }
}
