#include "platform/win32/version_string.h"

#include "platform/win32/version_query.h"

namespace {

constexpr WORD kVersionResourceId = 1;

// Four lower-case hexadecimal digits.
std::u16string Hex4(WORD value) {
  constexpr char16_t kDigits[] = u"0123456789abcdef";
  std::u16string text(4, u'0');
  for (int i = 3; i >= 0; --i, value >>= 4) {
    text[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
  }
  return text;
}

// The first (language, code page) pair of the block's translation list.
bool FirstTranslation(LPCVOID block, WORD& language, WORD& codePage) {
  LPCVOID value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block, u"\\VarFileInfo\\Translation", &value, &length) || length < 4) {
    return false;
  }
  const auto* bytes = static_cast<const BYTE*>(value);
  language = static_cast<WORD>(bytes[0] | (bytes[1] << 8));
  codePage = static_cast<WORD>(bytes[2] | (bytes[3] << 8));
  return true;
}

// The text a string value points to: up to its zero or its stated length.
std::u16string CopyText(LPCVOID value, UINT length) {
  const auto* bytes = static_cast<const BYTE*>(value);
  std::u16string text;
  for (UINT i = 0; i < length; ++i) {
    const auto ch = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    if (ch == 0) {
      break;
    }
    text.push_back(ch);
  }
  return text;
}

}  // namespace

std::optional<std::u16string> ReadVersionString(HMODULE module, std::u16string_view key) {
  HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(kVersionResourceId), RT_VERSION);
  LPCVOID block = resource ? LockResource(LoadResource(module, resource)) : nullptr;
  WORD language = 0;
  WORD codePage = 0;
  if (block == nullptr || !FirstTranslation(block, language, codePage)) {
    return std::nullopt;
  }
  const std::u16string path =
      u"\\StringFileInfo\\" + Hex4(language) + Hex4(codePage) + u"\\" + std::u16string(key);
  LPCVOID value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block, path.c_str(), &value, &length)) {
    return std::nullopt;
  }
  return CopyText(value, length);
}
