// Resource modules for the resource tests: the program's embedded image and the test
// images compiled from no_version.rc and other_version.rc.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/win32/resource_module.h"

extern const unsigned char kNoVersionResources[];
extern const std::size_t kNoVersionResourcesSize;
extern const unsigned char kOtherVersionResources[];
extern const std::size_t kOtherVersionResourcesSize;

// The program's image, registered with SetProgramResourceImage on first use.
HINSTANCE ProgramModule();
// Test images, loaded once and kept for the process.
HINSTANCE NoVersionModule();
HINSTANCE OtherVersionModule();

std::span<const BYTE> ProgramImage();
// The bytes of a resource of module, empty when it is absent.
std::span<const BYTE> ResourceBytes(HINSTANCE module, WORD type, WORD id);

// ASCII text of a UTF-16 string, for test messages.
inline std::string Ascii(std::u16string_view text) {
  std::string out;
  for (char16_t ch : text) {
    out.push_back(ch < 0x80 ? static_cast<char>(ch) : '?');
  }
  return out;
}
