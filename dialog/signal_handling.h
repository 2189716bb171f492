// How the program answers the signals that ask it to end, and the bound of a run in autoexit
// mode.
//
// SIGTERM, SIGINT, SIGHUP and a SIGALRM sent from outside end the program as the window's close
// box does (the run is torn down, its TURN allocations released), at any moment until the end is
// settled, teardown after a verdict included; once the run's threads are gone the log gets
// "Terminating on SIG…" as its last line and the exit code is 128 + the signal's number (143,
// 130, 129, 142). With autoexit the watchdog bounds the run: armed at start-up when the command
// line starts the test by itself (or ends the program at once), else when the user starts a
// test; a program still running kAutoExitSeconds later ends the same way with 142 and
// "Terminating: no result within 7 s". A dialog that waits for its user is never bounded. Whatever
// blocks the orderly end, the process ends afx::kOrderlyEndSeconds after the first cause. Once the
// end is settled, a signal or the watchdog (which stays armed until the process exits) no longer
// changes the exit code, but still stops every wait on a log that does not drain.
//
// Thread affinity: InstallSignalHandling first thing in main; the others on the UI thread.
// Where InstallSignalHandling was not called (tests that run the application in-process), the
// others do nothing.
#pragma once

class CKestrelApp;

// A run ends within 4.5 s and its close within 1 s more, so 7 s means something blocked. Builds
// with a sanitizer run many times slower and set a wider bound (see the top CMakeLists.txt).
#ifndef KESTREL_AUTOEXIT_SECONDS
#define KESTREL_AUTOEXIT_SECONDS 7
#endif
constexpr unsigned kAutoExitSeconds = KESTREL_AUTOEXIT_SECONDS;

void InstallSignalHandling();
// Once the command line is parsed: serves the signals on the UI thread's event loop, and arms
// the watchdog when the command line starts the test by itself.
void StartSignalHandling(CKestrelApp& app);
// A test is starting: with autoexit the watchdog bounds it (and the program's end after it),
// unless it is already armed.
void WatchRun(const CKestrelApp& app);
// Once the dialog and the run are gone: settles the end. When a signal or the watchdog asked the
// program to end, writes its "Terminating…" line and sets app.m_signalExitCode.
void EndSignalHandling(CKestrelApp& app);
