#include "probe/base64.h"

#include <algorithm>

namespace {

// RFC 4648 section 4, Table 1.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';
constexpr char kSeparator[] = "\r\n ";
constexpr size_t kSeparatorLength = sizeof kSeparator - 1;
constexpr size_t kLineLength = 72;

size_t EncodedLength(size_t inLength, bool wrap) {
  const size_t chars = (inLength + 2) / 3 * 4;
  const size_t lines = wrap ? (chars + kLineLength - 1) / kLineLength : 0;
  return chars + lines * kSeparatorLength;
}

// Writes the four characters for up to three bytes at in (count 1 to 3), padded with '='.
char* EncodeGroup(const unsigned char* in, size_t count, char* dest) {
  const unsigned value = (in[0] << 16) | (count > 1 ? in[1] << 8 : 0) | (count > 2 ? in[2] : 0);
  dest[0] = kAlphabet[(value >> 18) & 0x3F];
  dest[1] = kAlphabet[(value >> 12) & 0x3F];
  dest[2] = count > 1 ? kAlphabet[(value >> 6) & 0x3F] : kPad;
  dest[3] = count > 2 ? kAlphabet[value & 0x3F] : kPad;
  return dest + 4;
}

}  // namespace

void Base64Encode(const std::string& in, std::string& out, bool wrap) {
  out.resize(EncodedLength(in.size(), wrap));
  const auto* bytes = reinterpret_cast<const unsigned char*>(in.data());
  char* dest = out.data();
  size_t lineCount = 0;
  for (size_t i = 0; i < in.size(); i += 3) {
    if (wrap && (lineCount == 0 || lineCount == kLineLength)) {
      dest = std::copy(kSeparator, kSeparator + kSeparatorLength, dest);
      lineCount = 0;
    }
    dest = EncodeGroup(bytes + i, std::min<size_t>(3, in.size() - i), dest);
    lineCount += 4;
  }
}
