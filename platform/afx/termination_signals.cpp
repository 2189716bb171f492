#include "platform/afx/termination_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>

namespace afx {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGALRM};

int g_pipe[2] = {-1, -1};
volatile sig_atomic_t g_firstSignal = 0;  // 0 until a signal is caught
int (*g_lastLineFd)() = nullptr;
const char* g_lastLine = nullptr;

// Only async-signal-safe calls from here on.
[[noreturn]] void EndWithoutOrder() {
  const int fd = g_lastLineFd != nullptr ? g_lastLineFd() : -1;
  if (fd >= 0 && g_lastLine != nullptr) {
    const ssize_t written = write(fd, g_lastLine, std::strlen(g_lastLine));
    (void)written;
  }
  _exit(128 + g_firstSignal);
}

void OnSignal(int signo) {
  const int savedErrno = errno;
  if (g_firstSignal != 0) {
    if (signo == SIGALRM) {
      EndWithoutOrder();
    }
    // Asked again: end at once, by this very signal (it is blocked until the handler returns).
    signal(signo, SIG_DFL);
    raise(signo);
    errno = savedErrno;
    return;
  }
  g_firstSignal = signo;
  const char byte = static_cast<char>(signo);
  const ssize_t written = write(g_pipe[1], &byte, 1);
  (void)written;
  alarm(kOrderlyEndSeconds);
  errno = savedErrno;
}

}  // namespace

bool InstallTerminationSignals(int (*lastLineFd)(), const char* lastLine) {
  signal(SIGPIPE, SIG_IGN);
  if (g_pipe[0] >= 0) {
    return true;
  }
  if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    g_pipe[0] = g_pipe[1] = -1;
    return false;
  }
  g_lastLineFd = lastLineFd;
  g_lastLine = lastLine;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigfillset(&action.sa_mask);  // one handler at a time
  action.sa_flags = SA_RESTART;
  for (int signo : kSignals) {
    sigaction(signo, &action, nullptr);
  }
  return true;
}

bool TerminationSignalsInstalled() {
  return g_pipe[0] >= 0;
}

void ServeTerminationSignals(std::function<void(int signo)> onSignal) {
  if (!TerminationSignalsInstalled() || QCoreApplication::instance() == nullptr) {
    return;
  }
  // Owned by the application object, so it goes before the event dispatcher does.
  auto* notifier =
      new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                   [onSignal = std::move(onSignal)] {
                     char byte = 0;
                     while (read(g_pipe[0], &byte, 1) == 1) {
                       onSignal(static_cast<unsigned char>(byte));
                     }
                   });
}

void ArmWatchdog(unsigned seconds) {
  // A signal already caught keeps its shorter time to end.
  if (TerminationSignalsInstalled() && g_firstSignal == 0) {
    alarm(seconds);
  }
}

}  // namespace afx
