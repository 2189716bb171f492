// The log module: the one process-wide log stream and the rules that open, write and close it.
// Opening and closing happen on the UI thread; LogPrintf may come from any thread. One mutex
// covers every read and change of the handle, so a print never meets a closing stream.
#include "test/log_file.h"

#include <cstdarg>
#include <mutex>
#include <string>

#include "about/maker.h"
#include "app/to_utf8.h"
#include "platform/win32/local_time.h"
#include "platform/win32/log_stream.h"
#include "platform/win32/system_info.h"

namespace {

constexpr WCHAR kDefaultLogName[] = u"KestrelLog.txt";

// Both have constant initialisation and trivial destruction, so CloseLog stays safe from
// other objects' destructors at process exit.
std::mutex g_logMutex;
LogStream* g_logFile = nullptr;  // null: closed
// The path last opened through the temporary directory (its bytes); its reopens follow no link
// either. Guarded by g_logMutex.
std::string g_tempLogPath;

// Opens path as the log, replacing (and closing) any stream open before. Call with the lock.
bool OpenLocked(const CString& path, LogOpenMode mode, FollowLinks follow) {
  LogStreamOpen opened = OpenLogStream(ToPathBytes(path), mode, follow);
  if (!opened.stream)
    return false;
  delete g_logFile;
  g_logFile = opened.stream.release();
  return true;
}

bool OpenLog(const CString& path, LogOpenMode mode, FollowLinks follow = FollowLinks::kYes) {
  std::lock_guard<std::mutex> lock(g_logMutex);
  return OpenLocked(path, mode, follow);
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
  if (OpenLocked(path, LogOpenMode::kTruncate, FollowLinks::kNo))
    g_tempLogPath = ToPathBytes(path);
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
  // The path's own bytes, so that the line names the file even when its name is no UTF-8.
  LogPrintf("Log file: %s\n\r", ToPathBytes(path).c_str());
}

void ReopenLogForAppend(const CString& path) {
  std::lock_guard<std::mutex> lock(g_logMutex);
  if (g_logFile != nullptr)
    return;
  const bool inTemp = !g_tempLogPath.empty() && g_tempLogPath == ToPathBytes(path);
  OpenLocked(path, LogOpenMode::kAppend, inTemp ? FollowLinks::kNo : FollowLinks::kYes);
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

void CloseLog() {
  std::lock_guard<std::mutex> lock(g_logMutex);
  if (g_logFile == nullptr)
    return;
  g_logFile->Close();
  delete g_logFile;
  g_logFile = nullptr;
}

bool IsLogOpen() {
  std::lock_guard<std::mutex> lock(g_logMutex);
  return g_logFile != nullptr;
}
