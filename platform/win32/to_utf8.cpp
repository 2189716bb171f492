#include "platform/win32/to_utf8.h"

#include <string_view>

#include "platform/win32/text_conversion.h"

std::string ToUtf8(const WCHAR* text) {
  if (text == nullptr) {
    return {};
  }
  return Utf16ToUtf8(std::u16string_view(text));
}

std::string ToPathBytes(const WCHAR* text) {
  if (text == nullptr) {
    return {};
  }
  return Utf16ToBytes(std::u16string_view(text));
}
