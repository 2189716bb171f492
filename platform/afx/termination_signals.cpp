#include "platform/afx/termination_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/afx/ui_thread.h"

namespace afx {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGALRM};

// The value a timer's SIGALRM carries, so that the handler knows which of its own timers fired.
constexpr int kWatchdogTag = 1;
constexpr int kHardStopTag = 2;

// The first cause, packed: 0 none yet; the signal's number, with kWatchdogBit when the watchdog
// fired; kClosed when the end was settled before any came. Set once, by compare-and-swap (a
// lock-free atomic is safe in a signal handler).
constexpr int kWatchdogBit = 0x100;
constexpr int kClosed = -1;
std::atomic<int> g_cause{0};
static_assert(std::atomic<int>::is_always_lock_free);

int g_pipe[2] = {-1, -1};
timer_t g_watchdogTimer{};
timer_t g_hardStopTimer{};
int (*g_lastLineFd)() = nullptr;
const char* g_lastLine = nullptr;
void (*g_onFirstCause)() = nullptr;

TerminationCause Unpack(int packed) {
  if (packed <= 0) {
    return {};
  }
  return {packed & ~kWatchdogBit, (packed & kWatchdogBit) != 0};
}

bool MakeTimer(int tag, timer_t* timer) {
  sigevent event{};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = SIGALRM;
  event.sigev_value.sival_int = tag;
  return timer_create(CLOCK_MONOTONIC, &event, timer) == 0;
}

// timer_settime is async-signal-safe.
void SetTimer(timer_t timer, unsigned seconds) {
  itimerspec setting{};
  setting.it_value.tv_sec = static_cast<time_t>(seconds);
  timer_settime(timer, 0, &setting, nullptr);
}

// Only async-signal-safe calls from here on.
[[noreturn]] void EndWithoutOrder() {
  const int fd = g_lastLineFd != nullptr ? g_lastLineFd() : -1;
  if (fd >= 0 && g_lastLine != nullptr) {
    // A log that does not drain (a full pipe, say) must not hold the end up: the line is
    // dropped then. The descriptor is never written in order again.
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0) {
      const ssize_t written = write(fd, g_lastLine, std::strlen(g_lastLine));
      (void)written;
    }
  }
  _exit(Unpack(g_cause.load()).ExitCode());
}

void OnSignal(int signo, siginfo_t* info, void* /*context*/) {
  const int savedErrno = errno;
  const bool ownTimer = signo == SIGALRM && info != nullptr && info->si_code == SI_TIMER;
  if (ownTimer && info->si_value.sival_int == kHardStopTag) {
    EndWithoutOrder();
  }
  const int packed = ownTimer ? (SIGALRM | kWatchdogBit) : signo;
  int none = 0;
  // Only the first cause counts; every later one (or any after the end was settled) is ignored,
  // the hard stop already bounds what is left.
  if (g_cause.compare_exchange_strong(none, packed)) {
    if (g_onFirstCause != nullptr) {
      g_onFirstCause();
    }
    SetTimer(g_hardStopTimer, kOrderlyEndSeconds);
    const char byte = 1;
    const ssize_t written = write(g_pipe[1], &byte, 1);
    (void)written;
  }
  errno = savedErrno;
}

}  // namespace

bool InstallTerminationSignals(int (*lastLineFd)(), const char* lastLine, void (*onFirstCause)()) {
  signal(SIGPIPE, SIG_IGN);
  if (g_pipe[0] >= 0) {
    return true;
  }
  if (!MakeTimer(kWatchdogTag, &g_watchdogTimer)) {
    return false;
  }
  if (!MakeTimer(kHardStopTag, &g_hardStopTimer)) {
    timer_delete(g_watchdogTimer);
    return false;
  }
  if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    g_pipe[0] = g_pipe[1] = -1;
    timer_delete(g_watchdogTimer);
    timer_delete(g_hardStopTimer);
    return false;
  }
  g_lastLineFd = lastLineFd;
  g_lastLine = lastLine;
  g_onFirstCause = onFirstCause;
  struct sigaction action {};
  action.sa_sigaction = OnSignal;
  sigfillset(&action.sa_mask);  // one handler at a time
  action.sa_flags = SA_RESTART | SA_SIGINFO;
  for (int signo : kSignals) {
    sigaction(signo, &action, nullptr);
  }
  return true;
}

bool TerminationSignalsInstalled() {
  return g_pipe[0] >= 0;
}

void ServeTerminationSignals(std::function<void(TerminationCause cause)> onCause) {
  AFX_ASSERT_UI_THREAD();
  if (!TerminationSignalsInstalled() || QCoreApplication::instance() == nullptr) {
    return;
  }
  // Owned by the application object, so it goes before the event dispatcher does.
  auto* notifier =
      new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                   [notifier, onCause = std::move(onCause)] {
                     char byte = 0;
                     while (read(g_pipe[0], &byte, 1) == 1) {
                     }
                     // The handler writes once only; nothing is left to watch.
                     notifier->setEnabled(false);
                     const TerminationCause cause = Unpack(g_cause.load());
                     if (cause.signo != 0) {
                       onCause(cause);
                     }
                   });
}

void ArmWatchdog(unsigned seconds) {
  AFX_ASSERT_UI_THREAD();
  if (TerminationSignalsInstalled() && g_cause.load() == 0) {
    SetTimer(g_watchdogTimer, seconds);
  }
}

TerminationCause CloseTerminationSignals() {
  AFX_ASSERT_UI_THREAD();
  if (!TerminationSignalsInstalled()) {
    return {};
  }
  int packed = 0;
  g_cause.compare_exchange_strong(packed, kClosed);
  SetTimer(g_watchdogTimer, 0);
  return Unpack(packed);
}

}  // namespace afx
