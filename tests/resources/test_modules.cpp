#include "tests/resources/test_modules.h"

#include <cstdio>
#include <cstdlib>

#include "res/resource_image.h"

namespace {

HINSTANCE KeepLoaded(const unsigned char* bytes, std::size_t size) {
  static std::vector<UniqueResourceModule> modules;
  auto loaded = LoadResourceModule(bytes, size);
  if (!loaded.ok()) {
    std::fprintf(stderr, "test image rejected: %s\n", loaded.error().reason.c_str());
    std::abort();
  }
  modules.push_back(std::move(loaded.value()));
  return modules.back().get();
}

}  // namespace

HINSTANCE ProgramModule() {
  static const HINSTANCE module = [] {
    auto registered = SetProgramResourceImage(kKestrelResources, kKestrelResourcesSize);
    return registered.ok() ? registered.value() : nullptr;
  }();
  return module;
}

HINSTANCE NoVersionModule() {
  static const HINSTANCE module = KeepLoaded(kNoVersionResources, kNoVersionResourcesSize);
  return module;
}

HINSTANCE OtherVersionModule() {
  static const HINSTANCE module = KeepLoaded(kOtherVersionResources, kOtherVersionResourcesSize);
  return module;
}

std::span<const BYTE> ProgramImage() {
  return {kKestrelResources, kKestrelResourcesSize};
}

std::span<const BYTE> ResourceBytes(HINSTANCE module, WORD type, WORD id) {
  HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(type));
  const auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(module, resource)));
  return {bytes, SizeofResource(module, resource)};
}
