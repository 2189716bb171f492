#include "platform/win32/local_time.h"

#include <locale.h>
#include <time.h>

namespace {

// The "C" locale, made once and kept for the life of the process; null if it cannot be made.
locale_t ClassicLocale() {
  static const locale_t classic = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return classic;
}

}  // namespace

std::size_t FormatLocalTime(char* buffer, std::size_t size, const char* format, std::int64_t time) {
  if (buffer == nullptr || size == 0) {
    return 0;
  }
  buffer[0] = '\0';
  const auto seconds = static_cast<time_t>(time);
  struct tm local {};
  if (localtime_r(&seconds, &local) == nullptr) {
    return 0;
  }
  const locale_t classic = ClassicLocale();
  const std::size_t length = classic != static_cast<locale_t>(0)
                                 ? strftime_l(buffer, size, format, &local, classic)
                                 : strftime(buffer, size, format, &local);
  if (length == 0) {
    buffer[0] = '\0';
  }
  return length;
}
