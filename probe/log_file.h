// The process-wide log file: opened at start-up, reopened for appending by each test,
// written from the UI thread and the kit's signaling thread, closed by Show Log and at exit.
// LogPrintf and CloseLog share one lock, so a print never meets a closing stream.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/afx/cstring.h"

// Opens the log by the start-up rules, truncating the file; leaves the path tried last in path.
void OpenLogAtStartup(CString& path);
// Writes the version line and the log-path line.
void WriteLogPreamble(const CString& versionText, const CString& path);
// Opens path for appending when no log is open; otherwise does nothing. A log in the temporary
// directory that cannot be opened again goes to a new file beside it, whose path is left in path.
void ReopenLogForAppend(CString& path);
// Writes the run header for a test that started at startTime (seconds since 1970, UTC).
void WriteRunHeader(std::int64_t startTime);
// One formatted print to the log when it is open; nothing when it is closed.
void LogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Hands what the log has buffered to the kernel, so that it survives the process being killed.
void FlushLog();
// Closes the log when it is open.
void CloseLog();
// From now on no write of the log waits for a file that takes nothing (a pipe that nobody reads, a
// stopped terminal): what it cannot take at once is dropped. Until then such a write waits for
// the file to drain. Async-signal-safe (one lock-free atomic store): the handler of a signal that
// ends the program calls it, so that neither the orderly end nor the last line waits on the log.
void SetProgramEnding();
// The open log's file descriptor, -1 when closed. Lock-free: a signal handler may read it to write
// a last line when the program cannot end in order.
int LogFileDescriptor();
// Whether the log is open (for tests and the dialog's own checks).
bool IsLogOpen();
