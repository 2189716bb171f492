#include "probe/narrow_text.h"

#include <cstdarg>
#include <cstdio>

#include "platform/win32/text_conversion.h"

namespace {

// Longest formatted text AppendFormat appends.
constexpr int kMaxFormatted = 1022;

size_t WideLength(const WCHAR* text) {
  return text == nullptr ? 0 : std::char_traits<char16_t>::length(text);
}

// The one byte of a code unit: its ISO 8859-1 byte, or the byte a lone surrogate stands for.
bool HasByte(char16_t unit) {
  return unit <= 0xFF || IsEscapedByte(unit);
}

// Writes the byte of each of the n code units of text to dest; zero bytes from the first code
// unit without one to the end.
void ToLatin1(const WCHAR* text, size_t n, char* dest) {
  size_t i = 0;
  for (; i < n && HasByte(text[i]); ++i) {
    dest[i] = text[i] <= 0xFF ? static_cast<char>(text[i]) : EscapedByteValue(text[i]);
  }
  for (; i < n; ++i) {
    dest[i] = '\0';
  }
}

}  // namespace

void NarrowAssign(std::string& out, const WCHAR* text) {
  out.clear();
  NarrowAppend(out, text);
}

void NarrowAppend(std::string& out, const WCHAR* text) {
  const size_t n = WideLength(text);
  if (n == 0) {
    return;
  }
  const size_t old = out.size();
  out.resize(old + n);
  ToLatin1(text, n, out.data() + old);
}

bool FitsLatin1(const CString& text) {
  for (const char16_t ch : text.str()) {
    if (!HasByte(ch)) {
      return false;
    }
  }
  return true;
}

void AppendFormat(std::string& out, const char* format, ...) {
  char buffer[kMaxFormatted + 2];
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (length >= 1 && length <= kMaxFormatted) {
    out.append(buffer, static_cast<size_t>(length));
  }
}
