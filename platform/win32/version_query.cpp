#include "platform/win32/version_query.h"

#include <algorithm>
#include <string>

#include "platform/win32/byte_reader.h"

namespace {

constexpr WORD kTextValue = 1;
constexpr std::size_t kNodeHeaderSize = 6;

struct VersionNode {
  std::size_t end = 0;  // offset just past the node
  std::u16string key;
  VersionValue value;
  std::size_t children = 0;  // offset of the first child
};

std::size_t AlignTo4(std::size_t offset) {
  return (offset + 3) & ~std::size_t{3};
}

// Reads the node at offset, which must end at or before limit.
std::optional<VersionNode> ReadNode(std::span<const BYTE> block, std::size_t offset,
                                    std::size_t limit) {
  ByteReader reader(block.first(limit));
  WORD length = 0;
  WORD valueLength = 0;
  WORD type = 0;
  VersionNode node;
  if (!reader.Seek(offset) || !reader.ReadWord(length) || !reader.ReadWord(valueLength) ||
      !reader.ReadWord(type) || length < kNodeHeaderSize || length > limit - offset) {
    return std::nullopt;
  }
  node.end = offset + length;
  reader = ByteReader(block.first(node.end));
  const std::size_t valueBytes = type == kTextValue ? valueLength * std::size_t{2} : valueLength;
  if (!reader.Seek(offset + kNodeHeaderSize) || !reader.ReadString(node.key)) {
    return std::nullopt;
  }
  const std::size_t valueStart = std::min(AlignTo4(reader.offset()), node.end);
  if (!reader.Seek(valueStart) || !reader.ReadBytes(valueBytes, node.value.bytes)) {
    return std::nullopt;
  }
  node.value.length = valueLength;
  node.children = std::min(AlignTo4(reader.offset()), node.end);
  return node;
}

bool SameKey(std::u16string_view a, std::u16string_view b) {
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) {
      return false;
    }
  }
  return true;
}

// The child of parent whose key is key.
std::optional<VersionNode> FindChild(std::span<const BYTE> block, const VersionNode& parent,
                                     std::u16string_view key) {
  std::size_t offset = parent.children;
  while (offset + kNodeHeaderSize <= parent.end) {  // bounded: each child is 6 bytes or more
    auto child = ReadNode(block, offset, parent.end);
    if (!child) {
      return std::nullopt;
    }
    if (SameKey(child->key, key)) {
      return child;
    }
    offset = AlignTo4(child->end);
  }
  return std::nullopt;
}

// The next backslash-separated part of path from *pos on; empty at the end.
std::u16string_view NextPart(std::u16string_view path, std::size_t& pos) {
  while (pos < path.size() && path[pos] == u'\\') {
    ++pos;
  }
  const std::size_t start = pos;
  while (pos < path.size() && path[pos] != u'\\') {
    ++pos;
  }
  return path.substr(start, pos - start);
}

}  // namespace

std::optional<VersionValue> QueryVersionValue(std::span<const BYTE> block,
                                              std::u16string_view path) {
  auto node = ReadNode(block, 0, block.size());
  std::size_t pos = 0;
  for (auto part = NextPart(path, pos); node && !part.empty(); part = NextPart(path, pos)) {
    node = FindChild(block, *node, part);  // bounded: pos advances past each part
  }
  if (!node) {
    return std::nullopt;
  }
  return node->value;
}

BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPCVOID* buffer, UINT* length) {
  if (block == nullptr || subBlock == nullptr || buffer == nullptr || length == nullptr) {
    return FALSE;
  }
  WORD blockLength = 0;
  ByteReader(std::span(static_cast<const BYTE*>(block), sizeof blockLength)).ReadWord(blockLength);
  const std::span<const BYTE> bytes(static_cast<const BYTE*>(block), blockLength);
  const auto value = QueryVersionValue(bytes, subBlock);
  if (!value) {
    return FALSE;
  }
  *buffer = value->bytes.data();
  *length = value->length;
  return TRUE;
}
