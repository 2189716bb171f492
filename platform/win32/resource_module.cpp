#include "platform/win32/resource_module.h"

#include <mutex>
#include <span>
#include <utility>
#include <vector>

struct HINSTANCE__ {
  std::vector<ResourceEntry> entries;
};

void ResourceModuleDeleter::operator()(HINSTANCE module) const {
  delete module;
}

ResourceResult<UniqueResourceModule> LoadResourceModule(const unsigned char* bytes,
                                                        std::size_t size) {
  if (bytes == nullptr && size != 0) {
    return MalformedResource("no bytes for a resource image of non-zero size");
  }
  auto parsed = ParseResFile(std::span<const BYTE>(bytes, size));
  if (!parsed.ok()) {
    return parsed.error();
  }
  return UniqueResourceModule(new HINSTANCE__{std::move(parsed.value())});
}

namespace {

// Registered program images; earlier ones are kept so that their handles stay valid.
struct ProgramModules {
  std::mutex lock;
  std::vector<UniqueResourceModule> modules;
};

ProgramModules& Programs() {
  static ProgramModules programs;
  return programs;
}

}  // namespace

ResourceResult<HINSTANCE> SetProgramResourceImage(const unsigned char* bytes, std::size_t size) {
  auto loaded = LoadResourceModule(bytes, size);
  if (!loaded.ok()) {
    return loaded.error();
  }
  ProgramModules& programs = Programs();
  std::lock_guard guard(programs.lock);
  programs.modules.push_back(std::move(loaded.value()));
  return programs.modules.back().get();
}

HINSTANCE GetProgramResourceModule() {
  ProgramModules& programs = Programs();
  std::lock_guard guard(programs.lock);
  return programs.modules.empty() ? nullptr : programs.modules.back().get();
}

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
  if (module == nullptr || !IS_INTRESOURCE(name) || !IS_INTRESOURCE(type)) {
    return nullptr;
  }
  const auto id = static_cast<WORD>(reinterpret_cast<std::uintptr_t>(name));
  const auto typeId = static_cast<WORD>(reinterpret_cast<std::uintptr_t>(type));
  for (const ResourceEntry& entry : module->entries) {
    if (entry.type == typeId && entry.id == id) {
      return &entry;
    }
  }
  return nullptr;
}

HGLOBAL LoadResource(HMODULE /*module*/, HRSRC resource) {
  return resource == nullptr ? nullptr : resource->data.data();
}

LPCVOID LockResource(HGLOBAL loaded) {
  return loaded;
}

DWORD SizeofResource(HMODULE /*module*/, HRSRC resource) {
  return resource == nullptr ? 0 : static_cast<DWORD>(resource->data.size());
}
