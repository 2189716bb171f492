#include "platform/win32/system_info.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <string>

#include "platform/win32/text_conversion.h"

namespace {

std::atomic<HostNameReader> g_hostNameReader{nullptr};

// Copies text with its zero when it fits into capacity; returns the Windows-style result:
// the length without the zero, or the size needed with the zero.
DWORD CopyOut(const std::u16string& text, WCHAR* buffer, DWORD capacity) {
  const auto length = static_cast<DWORD>(text.size());
  if (buffer == nullptr || length >= capacity) {
    return length + 1;
  }
  text.copy(buffer, text.size());
  buffer[length] = u'\0';
  return length;
}

std::u16string TempDirectory() {
  const char* fromEnv = std::getenv("TMPDIR");
  std::string dir = (fromEnv != nullptr && *fromEnv != '\0') ? fromEnv : "/tmp";
  if (dir.back() != '/') {
    dir += '/';
  }
  return BytesToUtf16(dir);
}

}  // namespace

DWORD GetTempPathW(DWORD bufferLength, WCHAR* buffer) {
  return CopyOut(TempDirectory(), buffer, bufferLength);
}

DWORD GetFileAttributesW(const WCHAR* path) {
  if (path == nullptr) {
    return INVALID_FILE_ATTRIBUTES;
  }
  struct stat info {};
  if (stat(Utf16ToBytes(path).c_str(), &info) != 0) {
    return INVALID_FILE_ATTRIBUTES;
  }
  return S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
}

BOOL GetComputerNameExW(COMPUTER_NAME_FORMAT format, WCHAR* buffer, DWORD* size) {
  if (format != ComputerNamePhysicalDnsHostname || size == nullptr) {
    return FALSE;
  }
  char name[HOST_NAME_MAX + 1] = {};
  const HostNameReader reader = g_hostNameReader.load();
  const int rc =
      reader != nullptr ? reader(name, sizeof name - 1) : gethostname(name, sizeof name - 1);
  if (rc != 0) {
    return FALSE;
  }
  const DWORD result = CopyOut(Utf8ToUtf16(name), buffer, *size);
  const bool fits = buffer != nullptr && result < *size;
  *size = result;
  return fits ? TRUE : FALSE;
}

void SetHostNameReaderForTesting(HostNameReader reader) {
  g_hostNameReader.store(reader);
}
