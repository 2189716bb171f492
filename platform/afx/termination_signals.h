// The signals that ask the process to end (SIGTERM, SIGINT, SIGHUP and a SIGALRM sent from
// outside) and the watchdog's timer, turned into calls on the UI thread's event loop by the
// self-pipe pattern: the handler only records the first cause and writes a byte into a pipe that
// a QSocketNotifier watches, so no work that is unsafe in a signal handler runs there.
//
// The first cause starts the hard stop: kOrderlyEndSeconds later the handler writes a fixed last
// line to the log without waiting for it (see InstallTerminationSignals) and ends the process with
// 128 + that cause's signal number. Later termination signals are ignored, so that a second
// signal (as `timeout` sends to the whole process group) does not cut the orderly end short.
// The watchdog and the hard stop are timers of the process's own (timer_create). A SIGALRM counts
// as one of them only when that timer was set and has run out (timer_gettime): any other SIGALRM,
// one that another process queued with si_code SI_TIMER included, is a signal from outside.
//
// Thread affinity: InstallTerminationSignals first thing in main, before any other thread starts;
// ServeTerminationSignals, ArmWatchdog and CloseTerminationSignals on the UI thread once the
// QApplication exists. The handler itself runs on whichever thread the kernel picks.
#pragma once

#include <functional>

namespace afx {

constexpr unsigned kOrderlyEndSeconds = 2;

// What asked the process to end: a signal from outside, or the watchdog's own timer (whose exit
// code is that of SIGALRM).
struct TerminationCause {
  int signo = 0;  // 0: nothing asked yet
  bool watchdog = false;
  int ExitCode() const { return 128 + signo; }
};

// Ignores SIGPIPE process-wide (a write to a closed pipe or socket fails with EPIPE instead) and
// catches SIGTERM, SIGINT, SIGHUP and SIGALRM. lastLineFd (async-signal-safe) gives the descriptor
// that lastLine (static text) is written to when the process must end without order; -1: none.
// onCause (async-signal-safe, may be null) runs in the handler for every cause, the first and
// any later one, after CloseTerminationSignals too: a thread stuck in a write to a log that does
// not drain cannot wait for the event loop, nor for the end that was settled.
// Returns false when the pipe or the timers cannot be made (the signals keep their default
// actions).
bool InstallTerminationSignals(int (*lastLineFd)(), const char* lastLine,
                               void (*onCause)() = nullptr);
// Whether InstallTerminationSignals succeeded in this process.
bool TerminationSignalsInstalled();
// From now on the event loop calls onCause once, with the first cause, even when it came before
// this call. Does nothing unless the signals are installed.
void ServeTerminationSignals(std::function<void(TerminationCause cause)> onCause);
// Fires the watchdog after the given seconds (counted from now), unless something already asked
// the process to end. It stays set until the process exits. Does nothing unless the signals are
// installed.
void ArmWatchdog(unsigned seconds);
// The process's end is settled: returns the first cause (signo 0 when none came). A signal from
// now on (or the watchdog's firing) changes the exit code no more; it only runs onCause. A hard
// stop already under way keeps bounding the rest.
TerminationCause CloseTerminationSignals();

}  // namespace afx
