// The log module: the one process-wide log stream and the rules that open, write and close it.
// Opening and closing happen on the UI thread; LogPrintf may come from any thread. One mutex
// covers every read and change of the handle, so a print never meets a closing stream.
#include "probe/log_file.h"

#include <atomic>
#include <cstdarg>
#include <mutex>
#include <string>

#include "platform/win32/local_time.h"
#include "platform/win32/system_info.h"
#include "platform/win32/text_conversion.h"
#include "platform/win32/to_utf8.h"
#include "probe/log_file_policy.h"
#include "probe/log_value.h"
#include "res/maker.h"

namespace {

constexpr WCHAR kDefaultLogName[] = u"KestrelLog.txt";
// A new log beside the temporary directory's usual one: six random characters and the suffix.
constexpr char kUniqueLogName[] = "KestrelLog-XXXXXX.txt";
constexpr int kUniqueSuffixLength = 4;  // ".txt"

// Both have constant initialisation and trivial destruction, so CloseLog stays safe from other
// objects' destructors at process exit.
std::mutex g_logMutex;
LogStream* g_logFile = nullptr;  // null: closed
// The descriptor of the open log, -1 when closed; lock-free, for a signal handler's last line.
std::atomic<int> g_logFd{-1};
static_assert(std::atomic<int>::is_always_lock_free);
// Set once the program must end: from then on no write of the log waits.
std::atomic<bool> g_programEnding{false};
static_assert(std::atomic<bool>::is_always_lock_free);
// The temporary directory (its bytes, with the trailing slash) and the path of the log there, once
// the log went there; every open of that path is held to the shared directory's rules. Guarded by
// g_logMutex.
std::string g_tempDirectory;
std::string g_tempLogPath;
// Why the log is not where it was asked to be; written as the line after the log-path line.
// Guarded by g_logMutex.
std::string g_openNote;

std::string NoteWhyNotUsed(const CString& path, const char* reason) {
  return "Log file " + LogValue(ToPathBytes(path)) + " not used: " + reason + "\n\r";
}

void Adopt(LogStreamOpen& opened) {
  delete g_logFile;
  g_logFile = opened.stream.release();
  g_logFile->SetEndFlag(&g_programEnding);
  g_logFd.store(g_logFile->fd());
}

// Opens path as the log, replacing (and closing) any stream open before; on failure leaves why
// in reason. Call with the lock.
bool OpenLocked(const CString& path, LogOpenMode mode, const char** reason = nullptr) {
  LogStreamOpen opened = OpenLogStream(ToPathBytes(path), mode, LogDirectory::kOwn);
  if (!opened.stream) {
    if (reason != nullptr) {
      *reason = opened.reason;
    }
    return false;
  }
  Adopt(opened);
  return true;
}

bool OpenLog(const CString& path, LogOpenMode mode, const char** reason = nullptr) {
  std::lock_guard<std::mutex> lock(g_logMutex);
  return OpenLocked(path, mode, reason);
}

// Opens path in the temporary directory by its rules. When that fails, whatever the reason (a
// link, another user's file, a directory, a log that another instance holds), the log goes to a
// new private file of a name that nobody can foresee beside it, path becomes that file's, and
// a line added to the note says why. When no file can be made either, the log stays closed. Call
// with the lock.
void OpenInTempDirectoryLocked(CString& path, LogOpenMode mode) {
  g_tempLogPath = ToPathBytes(path);
  LogStreamOpen opened = OpenLogStream(g_tempLogPath, mode, LogDirectory::kShared);
  if (opened.stream) {
    Adopt(opened);
    return;
  }
  std::string unique = g_tempDirectory + kUniqueLogName;
  LogStreamOpen created = CreateUniqueLogStream(unique, kUniqueSuffixLength);
  if (!created.stream) {
    return;
  }
  Adopt(created);
  g_openNote += NoteWhyNotUsed(path, opened.reason);
  path = CString(BytesToUtf16(unique));
  g_tempLogPath = unique;
}

// Without a logfile option and with the working directory failing (why: note): the temporary
// directory, or a second attempt in the working directory when it cannot be read.
void OpenInTempDirectory(CString& path, const std::string& note) {
  WCHAR tempDir[MAX_PATH];
  const DWORD length = GetTempPathW(MAX_PATH, tempDir);
  if (length == 0 || length >= MAX_PATH) {
    return;
  }
  if (GetFileAttributesW(tempDir) == INVALID_FILE_ATTRIBUTES) {
    OpenLog(path, LogOpenMode::kTruncate);
    return;
  }
  path = CString(tempDir) + kDefaultLogName;
  std::lock_guard<std::mutex> lock(g_logMutex);
  g_tempDirectory = ToPathBytes(tempDir);
  g_openNote = note;
  OpenInTempDirectoryLocked(path, LogOpenMode::kTruncate);
  if (g_logFile == nullptr) {
    g_openNote.clear();
  }
}

}  // namespace

void OpenLogAtStartup(CString& path) {
  if (!path.IsEmpty()) {
    const char* reason = "";
    if (OpenLog(path, LogOpenMode::kTruncate, &reason)) {
      return;
    }
    const std::string note = NoteWhyNotUsed(path, reason);
    path = kDefaultLogName;
    if (OpenLog(path, LogOpenMode::kTruncate)) {
      std::lock_guard<std::mutex> lock(g_logMutex);
      g_openNote = note;
    }
    return;
  }
  path = kDefaultLogName;
  const char* reason = "";
  if (OpenLog(path, LogOpenMode::kTruncate, &reason)) {
    return;
  }
  OpenInTempDirectory(path, NoteWhyNotUsed(path, reason));
}

void WriteLogPreamble(const CString& versionText, const CString& path) {
  LogPrintf("Kestrel, Version %s, %s\n\r", ToUtf8(versionText).c_str(),
            ToUtf8(kMakerCopyright).c_str());
  LogPrintf("Log file: %s\n\r", LogValue(ToPathBytes(path)).c_str());
  std::string note;
  {
    std::lock_guard<std::mutex> lock(g_logMutex);
    note.swap(g_openNote);
  }
  if (!note.empty()) {
    LogPrintf("%s", note.c_str());
  }
  // The start of the log reaches the file at once, whatever ends the process later.
  FlushLog();
}

void ReopenLogForAppend(CString& path) {
  std::lock_guard<std::mutex> lock(g_logMutex);
  if (g_logFile != nullptr) {
    return;
  }
  if (g_tempLogPath.empty() || g_tempLogPath != ToPathBytes(path)) {
    OpenLocked(path, LogOpenMode::kAppend);
    return;
  }
  g_openNote.clear();
  OpenInTempDirectoryLocked(path, LogOpenMode::kAppend);
  // A new file has no preamble: its first line says why the log moved there.
  if (g_logFile != nullptr && !g_openNote.empty()) {
    g_logFile->Write(g_openNote);
    g_openNote.clear();
  }
}

void WriteRunHeader(std::int64_t startTime) {
  char timeText[32];
  FormatLocalTime(timeText, sizeof timeText, "%a, %d.%m.%Y %H:%M:%S", startTime);
  LogPrintf("\n\r******* Kestrel started %s", timeText);
  WCHAR name[256];
  DWORD size = 256;
  if (GetComputerNameExW(ComputerNamePhysicalDnsHostname, name, &size) && size > 0) {
    LogPrintf(", system %s", LogValue(ToUtf8(name)).c_str());
  }
  LogPrintf(" *******\n\r");
}

void LogPrintf(const char* format, ...) {
  std::lock_guard<std::mutex> lock(g_logMutex);
  if (g_logFile == nullptr) {
    return;
  }
  va_list args;
  va_start(args, format);
  g_logFile->Printf(format, args);
  va_end(args);
}

void FlushLog() {
  std::lock_guard<std::mutex> lock(g_logMutex);
  if (g_logFile != nullptr) {
    g_logFile->Flush();
  }
}

void CloseLog() {
  std::lock_guard<std::mutex> lock(g_logMutex);
  if (g_logFile == nullptr) {
    return;
  }
  g_logFd.store(-1);
  g_logFile->Close();
  delete g_logFile;
  g_logFile = nullptr;
}

void SetProgramEnding() {
  g_programEnding.store(true);
}

int LogFileDescriptor() {
  return g_logFd.load();
}

bool IsLogOpen() {
  std::lock_guard<std::mutex> lock(g_logMutex);
  return g_logFile != nullptr;
}
