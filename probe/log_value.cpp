/*
 * Copies value byte by byte, writing each control byte as "\x" plus its two nibbles in hex.
 */
#include "probe/log_value.h"

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

bool IsControl(unsigned char byte) {
  return byte < 0x20 || byte == 0x7F;
}

}  // namespace

std::string LogValue(std::string_view value) {
  std::string shown;
  shown.reserve(value.size());
  for (const char ch : value) {
    const auto byte = static_cast<unsigned char>(ch);
    if (!IsControl(byte)) {
      shown += ch;
      continue;
    }
    shown += "\\x";
    // For 0x1b: high nibble 1, low nibble 11, giving "\x1b".
    shown += kHexDigits[byte >> 4];
    shown += kHexDigits[byte & 0x0F];
  }
  return shown;
}
