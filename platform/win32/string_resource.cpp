#include "platform/win32/string_resource.h"

#include <algorithm>
#include <optional>
#include <span>

#include "platform/win32/byte_reader.h"

namespace {

constexpr UINT kStringsPerBlock = 16;

// The bytes of string index (0..15) within a block: 16 entries of a length in
// characters followed by that many UTF-16 characters, no terminators.
std::optional<std::span<const BYTE>> StringInBlock(std::span<const BYTE> block, UINT index) {
  ByteReader reader(block);
  std::span<const BYTE> text;
  for (UINT i = 0; i <= index; ++i) {
    WORD length = 0;
    if (!reader.ReadWord(length) || !reader.ReadBytes(length * std::size_t{2}, text)) {
      return std::nullopt;
    }
  }
  return text;
}

std::optional<std::span<const BYTE>> FindString(HINSTANCE module, UINT id) {
  if (id > 0xFFFF) {
    return std::nullopt;
  }
  const auto blockId = static_cast<WORD>(id / kStringsPerBlock + 1);
  HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(blockId), RT_STRING);
  if (resource == nullptr) {
    return std::nullopt;
  }
  const auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(module, resource)));
  return StringInBlock({bytes, SizeofResource(module, resource)}, id % kStringsPerBlock);
}

}  // namespace

int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int bufferMax) {
  if (buffer == nullptr || bufferMax <= 0) {
    return 0;
  }
  buffer[0] = 0;
  const auto text = FindString(module, id);
  if (!text) {
    return 0;
  }
  const std::size_t count = std::min(text->size() / 2, static_cast<std::size_t>(bufferMax) - 1);
  for (std::size_t i = 0; i < count; ++i) {
    buffer[i] = static_cast<WCHAR>((*text)[2 * i] | ((*text)[2 * i + 1] << 8));
  }
  buffer[count] = 0;
  return static_cast<int>(count);
}
