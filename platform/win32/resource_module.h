// Resource modules: a loaded resource image (.res bytes) that resources are found in,
// and the Windows functions that find and lock a resource.
//
// The program's own image is embedded by the res/ library; this layer does not link it.
// The application registers it once, before anything loads a resource:
//   SetProgramResourceImage(kKestrelResources, kKestrelResourcesSize);
// after which GetProgramResourceModule() returns its handle. Tests load other images
// with LoadResourceModule. The bytes of an image must outlive its module.
//
// Thread affinity: any thread; the program's image is registered under a lock, and a module
// never changes once loaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/win32/res_file_parser.h"
#include "platform/win32/resource_result.h"
#include "platform/win32/win_types.h"

struct HINSTANCE__;  // a loaded image and its index of resources
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;
using HRSRC = const ResourceEntry*;
using HGLOBAL = const void*;

struct ResourceModuleDeleter {
  void operator()(HINSTANCE module) const;
};
using UniqueResourceModule = std::unique_ptr<HINSTANCE__, ResourceModuleDeleter>;

// Indexes the resources of an image; fails when the image is malformed.
ResourceResult<UniqueResourceModule> LoadResourceModule(const unsigned char* bytes,
                                                        std::size_t size);

// Registers the program's embedded image. A later call replaces it for later lookups;
// handles already given out stay valid for the life of the process.
ResourceResult<HINSTANCE> SetProgramResourceImage(const unsigned char* bytes, std::size_t size);
// The program's module, or null when no image has been registered.
HINSTANCE GetProgramResourceModule();

// Integer resource names and types, as Windows passes them in a pointer.
inline LPCWSTR MAKEINTRESOURCEW(WORD id) {
  return reinterpret_cast<LPCWSTR>(static_cast<std::uintptr_t>(id));
}
#define MAKEINTRESOURCE MAKEINTRESOURCEW
inline bool IS_INTRESOURCE(LPCWSTR name) {
  return (reinterpret_cast<std::uintptr_t>(name) >> 16) == 0;
}

#define RT_ICON MAKEINTRESOURCEW(kResourceTypeIcon)
#define RT_DIALOG MAKEINTRESOURCEW(kResourceTypeDialog)
#define RT_STRING MAKEINTRESOURCEW(kResourceTypeString)
#define RT_GROUP_ICON MAKEINTRESOURCEW(kResourceTypeGroupIcon)
#define RT_VERSION MAKEINTRESOURCEW(kResourceTypeVersion)
#define RT_DLGINIT MAKEINTRESOURCEW(kResourceTypeDialogInit)

// The first resource of that type and id, in any language; null when there is none.
// Only integer names and types are supported (every resource here has one).
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
// The resource's bytes inside the image; null for a null resource.
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPCVOID LockResource(HGLOBAL loaded);
// The resource's size in bytes; 0 for a null resource.
DWORD SizeofResource(HMODULE module, HRSRC resource);
