// libFuzzer target for the resource reader: any image, loaded as the program loads its own, and
// any bytes read as a dialog template, a version block or dialog initialisation data must give a
// clean result or a clean error, never a read outside the bytes at hand.
// Built only with -DKESTREL_FUZZ=ON and clang (see tests/fuzz/CMakeLists.txt).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "platform/win32/dialog_init.h"
#include "platform/win32/dialog_template.h"
#include "platform/win32/res_file_parser.h"
#include "platform/win32/resource_module.h"
#include "platform/win32/string_resource.h"
#include "platform/win32/version_query.h"

namespace {

const char16_t* const kVersionPaths[] = {
    u"\\",
    u"",
    u"\\VarFileInfo\\Translation",
    u"\\StringFileInfo\\040904b0\\FileVersion",
    u"\\StringFileInfo\\040904B0\\ProductName",
    u"\\stringfileinfo\\040904b0\\",
    u"\\StringFileInfo",
    u"\\\\",
};

// The span lies within the bytes it was read from.
void CheckWithin(std::span<const BYTE> part, std::span<const BYTE> whole) {
  if (part.empty()) {
    return;
  }
  if (part.data() < whole.data() || part.data() + part.size() > whole.data() + whole.size()) {
    std::abort();
  }
}

void QueryVersionBlock(std::span<const BYTE> block) {
  for (const char16_t* path : kVersionPaths) {
    if (auto value = QueryVersionValue(block, path)) {
      CheckWithin(value->bytes, block);
    }
  }
}

// Loads every string a string-table block can hold into a buffer of exactly bufferMax characters,
// so that a write past its end is caught.
void LoadStrings(HINSTANCE module, WORD blockId, int bufferMax) {
  for (UINT index = 0; index < 16; ++index) {
    const UINT id = (blockId - 1u) * 16u + index;
    std::vector<WCHAR> buffer(static_cast<std::size_t>(bufferMax), u'?');
    const int copied = LoadStringW(module, id, buffer.data(), bufferMax);
    if (copied < 0 || copied > bufferMax - 1 || buffer[static_cast<std::size_t>(copied)] != 0) {
      std::abort();
    }
  }
}

void ReadModule(std::span<const BYTE> image) {
  auto entries = ParseResFile(image);
  auto module = LoadResourceModule(image.data(), image.size());
  if (!entries.ok()) {
    return;
  }
  for (const ResourceEntry& entry : entries.value()) {
    CheckWithin(entry.data, image);
  }
  if (!module.ok()) {
    return;
  }
  HINSTANCE handle = module.value().get();
  for (const ResourceEntry& entry : entries.value()) {
    switch (entry.type) {
      case kResourceTypeDialog:
        (void)ReadDialogTemplate(handle, entry.id);
        break;
      case kResourceTypeDialogInit:
        (void)ReadDialogInit(handle, entry.id);
        break;
      case kResourceTypeString:
        if (entry.id != 0) {
          LoadStrings(handle, entry.id, 1);
          LoadStrings(handle, entry.id, 3);
          LoadStrings(handle, entry.id, 256);
        }
        break;
      case kResourceTypeVersion: {
        // As the About box reads it: the locked resource, its length taken from its first word.
        HRSRC found = FindResourceW(handle, MAKEINTRESOURCEW(entry.id), RT_VERSION);
        const void* block = LockResource(LoadResource(handle, found));
        for (const char16_t* path : kVersionPaths) {
          LPCVOID value = nullptr;
          UINT length = 0;
          (void)VerQueryValueW(block, path, &value, &length);
        }
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // libFuzzer hands over a buffer of exactly this size: a read one byte past it is caught.
  const std::span<const BYTE> bytes(data, size);
  ReadModule(bytes);
  (void)ParseDialogTemplate(bytes);
  (void)ParseDialogInit(bytes);
  QueryVersionBlock(bytes);
  return 0;
}
