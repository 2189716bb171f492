// One string of a module's version resource (id 1), read as GetVersionValue-style callers
// need it: the value of a key in the string table of the block's first translation.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/win32/resource_module.h"

// The value of `key` ("FileVersion", ...) in the "\StringFileInfo\<language><code page>" table
// of the first pair in "\VarFileInfo\Translation", up to its terminating zero. nullopt when the
// module is null or has no version resource, the block has no translation, or the table no key.
std::optional<std::u16string> ReadVersionString(HMODULE module, std::u16string_view key);
