#include "platform/afx/icon_resource.h"

#include <QByteArray>
#include <QImage>
#include <QPixmap>
#include <span>

#include "platform/afx/afx_resource.h"
#include "platform/win32/resource_module.h"

namespace afx {
namespace {

// An icon group (RT_GROUP_ICON) is a 6-byte header and 14-byte entries naming RT_ICON ids; an
// .ico file has the same header and 16-byte entries that give each image's file offset.
constexpr size_t kHeaderSize = 6;
constexpr size_t kGroupEntrySize = 14;
constexpr size_t kFileEntrySize = 16;

WORD ReadWord(std::span<const BYTE> bytes, size_t at) {
  return static_cast<WORD>(bytes[at] | (bytes[at + 1] << 8));
}

void AppendWord(QByteArray& out, WORD value) {
  out.append(static_cast<char>(value & 0xFF));
  out.append(static_cast<char>(value >> 8));
}

void AppendDword(QByteArray& out, DWORD value) {
  AppendWord(out, static_cast<WORD>(value & 0xFFFF));
  AppendWord(out, static_cast<WORD>(value >> 16));
}

std::span<const BYTE> ResourceBytes(HINSTANCE module, WORD id, LPCWSTR type) {
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), type);
  if (found == nullptr) {
    return {};
  }
  auto* data = static_cast<const BYTE*>(LockResource(LoadResource(module, found)));
  return {data, SizeofResource(module, found)};
}

// Rebuilds the .ico file that the group was compiled from.
std::optional<QByteArray> BuildIcoFile(HINSTANCE module, std::span<const BYTE> group) {
  if (group.size() < kHeaderSize) {
    return std::nullopt;
  }
  WORD count = ReadWord(group, 4);
  if (count == 0 || group.size() < kHeaderSize + count * kGroupEntrySize) {
    return std::nullopt;
  }
  QByteArray header(reinterpret_cast<const char*>(group.data()), kHeaderSize);
  QByteArray images;
  DWORD offset = static_cast<DWORD>(kHeaderSize + count * kFileEntrySize);
  for (WORD i = 0; i < count; ++i) {
    std::span<const BYTE> entry = group.subspan(kHeaderSize + i * kGroupEntrySize, kGroupEntrySize);
    std::span<const BYTE> image = ResourceBytes(module, ReadWord(entry, 12), RT_ICON);
    if (image.empty()) {
      return std::nullopt;
    }
    header.append(reinterpret_cast<const char*>(entry.data()), 8);  // size, colours, planes, bits
    AppendDword(header, static_cast<DWORD>(image.size()));
    AppendDword(header, offset + static_cast<DWORD>(images.size()));
    images.append(reinterpret_cast<const char*>(image.data()),
                  static_cast<qsizetype>(image.size()));
  }
  return header + images;
}

}  // namespace

std::optional<QIcon> LoadIconResource(int resourceId) {
  HINSTANCE module = AfxGetResourceHandle();
  std::span<const BYTE> group = ResourceBytes(module, static_cast<WORD>(resourceId), RT_GROUP_ICON);
  std::optional<QByteArray> file = BuildIcoFile(module, group);
  if (!file) {
    return std::nullopt;
  }
  QImage image = QImage::fromData(*file, "ICO");
  if (image.isNull()) {
    return std::nullopt;
  }
  return QIcon(QPixmap::fromImage(image));
}

}  // namespace afx
