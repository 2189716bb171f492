// The compiled resource image (.res) of res/kestrel.rc, embedded in the program.
// The application hands it to SetProgramResourceImage (platform/win32/resource_module.h)
// before anything loads a resource.
#pragma once

#include <cstddef>

extern const unsigned char kKestrelResources[];
extern const std::size_t kKestrelResourcesSize;
