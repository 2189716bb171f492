// How the program answers the signals that ask it to end, and the bound of a run in autoexit
// mode.
//
// SIGTERM, SIGINT and SIGHUP end the program as the window's close box does (the run is torn
// down, its TURN allocations released, the log completed and closed), with exit code 128 + the
// signal's number (143, 130, 129); the log says so. With autoexit the watchdog ends a program
// that is still running kAutoExitSeconds after start-up the same way, with 142 (128 + SIGALRM).
// Whatever blocks that orderly end, the process ends afx::kOrderlyEndSeconds later.
//
// Thread affinity: InstallSignalHandling first thing in main; StartSignalHandling on the UI thread.
// Where InstallSignalHandling was not called (tests that run the application in-process),
// StartSignalHandling does nothing.
#pragma once

class CKestrelApp;

// A run ends well inside 5 s, so 7 s means something blocked. Builds with a sanitizer run many
// times slower and set a wider bound (see the top CMakeLists.txt).
#ifndef KESTREL_AUTOEXIT_SECONDS
#define KESTREL_AUTOEXIT_SECONDS 7
#endif
constexpr unsigned kAutoExitSeconds = KESTREL_AUTOEXIT_SECONDS;

void InstallSignalHandling();
// Once the command line is parsed: serves the signals and, with autoexit, arms the watchdog.
void StartSignalHandling(CKestrelApp& app);
