#include "tests/credentials/log_recorder.h"

#include <cstdarg>
#include <cstdio>

#include "probe/log_file.h"

namespace {

std::vector<std::string>& Lines() {
  static std::vector<std::string> lines;
  return lines;
}

}  // namespace

const std::vector<std::string>& LoggedLines() {
  return Lines();
}

void ClearLoggedLines() {
  Lines().clear();
}

void LogPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string line(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  std::vsnprintf(line.data(), line.size() + 1, format, args);
  va_end(args);
  Lines().push_back(line);
}
