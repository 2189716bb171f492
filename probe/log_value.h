// Values (server entries, paths, texts of the kit and of the servers) as the log shows them.
#pragma once

#include <string>
#include <string_view>

// value with every control character (below 0x20, and 0x7F) written as "\x" and two lower-case
// hexadecimal digits ("\x0a" for a line feed), so that a value never starts a line of the log
// that the program did not write. All other bytes, UTF-8 included, stay as they are.
std::string LogValue(std::string_view value);
