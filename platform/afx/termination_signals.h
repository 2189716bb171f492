// The signals that ask the process to end (SIGTERM, SIGINT, SIGHUP) and the watchdog's alarm
// (SIGALRM), turned into calls on the UI thread's event loop by the self-pipe pattern: the handler
// only writes the signal's number into a pipe that a QSocketNotifier watches, so no work that is
// unsafe in a signal handler runs there.
//
// After the first caught signal the process has kOrderlyEndSeconds to end by itself; then the
// handler writes a fixed last line to the log (see InstallTerminationSignals) and ends the
// process with 128 + that signal's number. A second termination signal meanwhile ends the process
// at once, by that signal.
//
// Thread affinity: InstallTerminationSignals first thing in main, before any other thread starts;
// ServeTerminationSignals and ArmWatchdog on the UI thread once the QApplication exists.
#pragma once

#include <functional>

namespace afx {

constexpr unsigned kOrderlyEndSeconds = 2;

// Ignores SIGPIPE process-wide (a write to a closed pipe or socket fails with EPIPE instead) and
// catches SIGTERM, SIGINT, SIGHUP and SIGALRM. lastLineFd (async-signal-safe) gives the descriptor
// that lastLine (static text) is written to when the process must end without order; -1: none.
// Returns false when the pipe cannot be made (the signals keep their default actions).
bool InstallTerminationSignals(int (*lastLineFd)(), const char* lastLine);
// Whether InstallTerminationSignals succeeded in this process.
bool TerminationSignalsInstalled();
// From now on the event loop calls onSignal with the number of each signal caught, those caught
// before this call included. Does nothing unless the signals are installed.
void ServeTerminationSignals(std::function<void(int signo)> onSignal);
// Raises SIGALRM after the given seconds. Does nothing unless the signals are installed.
void ArmWatchdog(unsigned seconds);

}  // namespace afx
