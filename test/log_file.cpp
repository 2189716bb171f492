// The log module: the one process-wide log stream and the rules that open, write and close it.
// Opening and closing happen on the UI thread; LogPrintf may come from any thread. One mutex
// covers every read and change of the handle, so a print never meets a closing stream.
#include "test/log_file.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <mutex>
#include <string>

#include "about/maker.h"
#include "app/to_utf8.h"
#include "platform/win32/local_time.h"
#include "platform/win32/log_stream.h"
#include "platform/win32/system_info.h"
#include "platform/win32/text_conversion.h"

namespace {

constexpr WCHAR kDefaultLogName[] = u"KestrelLog.txt";

// Both have constant initialisation and trivial destruction, so CloseLog stays safe from
// other objects' destructors at process exit.
std::mutex g_logMutex;
LogStream* g_logFile = nullptr;  // null: closed
// The descriptor of the open log, -1 when closed; lock-free, for a signal handler's last line.
std::atomic<int> g_logFd{-1};
static_assert(std::atomic<int>::is_always_lock_free);
// The path last opened through the temporary directory (its bytes); its reopens are held to the
// same rules. Guarded by g_logMutex.
std::string g_tempLogPath;
// Why the temporary directory's usual name was not used; written after the preamble. Guarded by
// g_logMutex.
std::string g_openNote;

void Adopt(LogStreamOpen& opened) {
  delete g_logFile;
  g_logFile = opened.stream.release();
  g_logFd.store(g_logFile->fd());
}

// Opens path as the log, replacing (and closing) any stream open before. Call with the lock.
bool OpenLocked(const CString& path, LogOpenMode mode, LogDirectory directory,
                int* error = nullptr) {
  LogStreamOpen opened = OpenLogStream(ToPathBytes(path), mode, directory);
  if (error != nullptr)
    *error = opened.error;
  if (!opened.stream)
    return false;
  Adopt(opened);
  return true;
}

bool OpenLog(const CString& path, LogOpenMode mode) {
  std::lock_guard<std::mutex> lock(g_logMutex);
  return OpenLocked(path, mode, LogDirectory::kOwn);
}

// The temporary directory's log name is taken by something that is not the user's own file (a
// link, another user's file): the log goes to a new file of an unforeseeable name beside it, and
// the log says why. Call with the lock.
void OpenUniqueInTempDirectory(const CString& tempDir, CString& path) {
  const std::string refused = ToPathBytes(path);
  std::string unique = ToPathBytes(tempDir) + "KestrelLog-XXXXXX.txt";
  LogStreamOpen opened = CreateUniqueLogStream(unique, 4);
  if (!opened.stream)
    return;
  Adopt(opened);
  path = CString(BytesToUtf16(unique));
  g_tempLogPath = unique;
  g_openNote = "Log file " + refused + " is not this user's own file and was left alone\n\r";
}

// Without a logfile option and with the working directory failing: the temporary directory,
// or a second attempt in the working directory when it cannot be read.
void OpenInTempDirectory(CString& path) {
  WCHAR tempDir[MAX_PATH];
  const DWORD length = GetTempPathW(MAX_PATH, tempDir);
  if (length == 0 || length >= MAX_PATH)
    return;
  if (GetFileAttributesW(tempDir) == INVALID_FILE_ATTRIBUTES) {
    OpenLog(path, LogOpenMode::kTruncate);
    return;
  }
  path = CString(tempDir) + kDefaultLogName;
  std::lock_guard<std::mutex> lock(g_logMutex);
  int error = 0;
  if (OpenLocked(path, LogOpenMode::kTruncate, LogDirectory::kShared, &error))
    g_tempLogPath = ToPathBytes(path);
  else if (error == ELOOP || error == EPERM)
    OpenUniqueInTempDirectory(tempDir, path);
}

}  // namespace

void OpenLogAtStartup(CString& path) {
  if (!path.IsEmpty()) {
    if (OpenLog(path, LogOpenMode::kTruncate))
      return;
    path = kDefaultLogName;
    OpenLog(path, LogOpenMode::kTruncate);
    return;
  }
  path = kDefaultLogName;
  if (OpenLog(path, LogOpenMode::kTruncate))
    return;
  OpenInTempDirectory(path);
}

void WriteLogPreamble(const CString& versionText, const CString& path) {
  LogPrintf("Kestrel, Version %s, %s\n\r", ToUtf8(versionText).c_str(),
            ToUtf8(kMakerCopyright).c_str());
  LogPrintf("Log file: %s\n\r", ToPathBytes(path).c_str());
  std::string note;
  {
    std::lock_guard<std::mutex> lock(g_logMutex);
    note.swap(g_openNote);
  }
  if (!note.empty())
    LogPrintf("%s", note.c_str());
  // The start of the log reaches the file at once, whatever ends the process later.
  FlushLog();
}

void ReopenLogForAppend(const CString& path) {
  std::lock_guard<std::mutex> lock(g_logMutex);
  if (g_logFile != nullptr)
    return;
  const bool inTemp = !g_tempLogPath.empty() && g_tempLogPath == ToPathBytes(path);
  OpenLocked(path, LogOpenMode::kAppend, inTemp ? LogDirectory::kShared : LogDirectory::kOwn);
}

void WriteRunHeader(std::int64_t startTime) {
  char timeText[32];
  FormatLocalTime(timeText, sizeof timeText, "%a, %d.%m.%Y %H:%M:%S", startTime);
  LogPrintf("\n\r******* Kestrel started %s", timeText);
  WCHAR name[256];
  DWORD size = 256;
  if (GetComputerNameExW(ComputerNamePhysicalDnsHostname, name, &size) && size > 0) {
    LogPrintf(", system %s", ToUtf8(name).c_str());
  }
  LogPrintf(" *******\n\r");
}

void LogPrintf(const char* format, ...) {
  std::lock_guard<std::mutex> lock(g_logMutex);
  if (g_logFile == nullptr)
    return;
  va_list args;
  va_start(args, format);
  g_logFile->Printf(format, args);
  va_end(args);
}

void FlushLog() {
  std::lock_guard<std::mutex> lock(g_logMutex);
  if (g_logFile != nullptr)
    g_logFile->Flush();
}

void CloseLog() {
  std::lock_guard<std::mutex> lock(g_logMutex);
  if (g_logFile == nullptr)
    return;
  g_logFd.store(-1);
  g_logFile->Close();
  delete g_logFile;
  g_logFile = nullptr;
}

int LogFileDescriptor() {
  return g_logFd.load();
}

bool IsLogOpen() {
  std::lock_guard<std::mutex> lock(g_logMutex);
  return g_logFile != nullptr;
}
