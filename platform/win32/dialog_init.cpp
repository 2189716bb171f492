#include "platform/win32/dialog_init.h"

#include <string>

#include "platform/win32/byte_reader.h"

namespace {

// Reads the message, length and data of an entry whose control id has been read.
bool ReadEntryBody(ByteReader& reader, DialogInitEntry& entry) {
  DWORD length = 0;
  std::span<const BYTE> data;
  if (!reader.ReadWord(entry.message) || !reader.ReadDword(length) ||
      !reader.ReadBytes(length, data)) {
    return false;
  }
  entry.data.assign(data.begin(), data.end());
  return true;
}

}  // namespace

ResourceResult<std::vector<DialogInitEntry>> ParseDialogInit(std::span<const BYTE> bytes) {
  ByteReader reader(bytes);
  std::vector<DialogInitEntry> entries;
  DialogInitEntry entry;
  // bounded: each entry consumes eight bytes or more
  while (reader.ReadWord(entry.controlId) && entry.controlId != 0) {
    if (!ReadEntryBody(reader, entry)) {
      return MalformedResource("dialog init entry " + std::to_string(entries.size()) +
                               " runs past the end of its resource");
    }
    entries.push_back(std::move(entry));
    entry = {};
  }
  return entries;
}

ResourceResult<std::vector<DialogInitEntry>> ReadDialogInit(HINSTANCE module, WORD id) {
  HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(id), RT_DLGINIT);
  if (resource == nullptr) {
    return ResourceNotFound("no dialog init data " + std::to_string(id));
  }
  const auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(module, resource)));
  return ParseDialogInit({bytes, SizeofResource(module, resource)});
}
