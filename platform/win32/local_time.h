// Local time formatted as the C run-time's strftime does in the "C" locale, whatever
// locale the process has set. Any thread may call it.
#pragma once

#include <cstddef>
#include <cstdint>

// Converts time (seconds since 1970-01-01 00:00 UTC) to local time (TZ rules) and formats
// it into buffer. Returns the length written without the zero, or 0 (with an empty buffer
// when size > 0) when the time cannot be converted or the text does not fit.
std::size_t FormatLocalTime(char* buffer, std::size_t size, const char* format, std::int64_t time);
