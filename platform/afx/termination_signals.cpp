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
// Set once each timer is running (after timer_settime): a timer that was never set reads as
// expired too.
std::atomic<bool> g_watchdogSet{false};
std::atomic<bool> g_hardStopSet{false};
static_assert(std::atomic<bool>::is_always_lock_free);
int (*g_lastLineFd)() = nullptr;
const char* g_lastLine = nullptr;
void (*g_onCause)() = nullptr;

TerminationCause Unpack(int packed) {
  if (packed <= 0) {
    return {};
  }
  return {packed & ~kWatchdogBit, (packed & kWatchdogBit) != 0};
}

bool MakeTimer(timer_t* timer) {
  sigevent event{};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = SIGALRM;
  return timer_create(CLOCK_MONOTONIC, &event, timer) == 0;
}

// timer_settime is async-signal-safe.
void SetTimer(timer_t timer, unsigned seconds, std::atomic<bool>& set) {
  itimerspec setting{};
  setting.it_value.tv_sec = static_cast<time_t>(seconds);
  if (timer_settime(timer, 0, &setting, nullptr) == 0) {
    set.store(true);
  }
}

// Whether this SIGALRM is the timer's own expiry. Another process of the same user may queue a
// SIGALRM that claims to come from a timer (rt_sigqueueinfo with si_code SI_TIMER and any value),
// so the claim is checked against the timer itself: it was set and has run out.
// timer_gettime is async-signal-safe.
bool Expired(const siginfo_t* info, timer_t timer, const std::atomic<bool>& set) {
  if (info == nullptr || info->si_code != SI_TIMER || !set.load()) {
    return false;
  }
  itimerspec left{};
  return timer_gettime(timer, &left) == 0 && left.it_value.tv_sec == 0 &&
         left.it_value.tv_nsec == 0;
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
  // The hard stop is set only once a first cause is recorded, so its exit code is that cause's.
  if (signo == SIGALRM && Expired(info, g_hardStopTimer, g_hardStopSet)) {
    EndWithoutOrder();
  }
  const bool watchdog = signo == SIGALRM && Expired(info, g_watchdogTimer, g_watchdogSet);
  const int packed = watchdog ? (SIGALRM | kWatchdogBit) : signo;
  // Every cause, a later one and one after the end was settled included, stops the log's writes
  // from waiting: the process ends without waiting on a log that does not drain.
  if (g_onCause != nullptr) {
    g_onCause();
  }
  int none = 0;
  // Only the first cause decides the end; every later one (or any after the end was settled)
  // changes nothing else, the hard stop already bounds what is left.
  if (g_cause.compare_exchange_strong(none, packed)) {
    SetTimer(g_hardStopTimer, kOrderlyEndSeconds, g_hardStopSet);
    const char byte = 1;
    const ssize_t written = write(g_pipe[1], &byte, 1);
    (void)written;
  }
  errno = savedErrno;
}

}  // namespace

bool InstallTerminationSignals(int (*lastLineFd)(), const char* lastLine, void (*onCause)()) {
  signal(SIGPIPE, SIG_IGN);
  if (g_pipe[0] >= 0) {
    return true;
  }
  if (!MakeTimer(&g_watchdogTimer)) {
    return false;
  }
  if (!MakeTimer(&g_hardStopTimer)) {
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
  g_onCause = onCause;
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
    SetTimer(g_watchdogTimer, seconds, g_watchdogSet);
  }
}

TerminationCause CloseTerminationSignals() {
  AFX_ASSERT_UI_THREAD();
  if (!TerminationSignalsInstalled()) {
    return {};
  }
  int packed = 0;
  g_cause.compare_exchange_strong(packed, kClosed);
  // The watchdog stays set until the process exits: should the log stop draining in what is left
  // (the destructors write out its buffer), its firing still ends the wait.
  return Unpack(packed);
}

}  // namespace afx
