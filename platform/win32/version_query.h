// Reading values out of a version block (VS_VERSIONINFO) by sub-block path.
// A block is a tree of nodes: length, value length, type (1 text, 0 binary), a
// zero-terminated key, the value and the child nodes, each part on a 4-byte boundary.
// Thread affinity: any thread (it only reads the block it is given).
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "platform/win32/win_types.h"

struct VersionValue {
  std::span<const BYTE> bytes;  // the value as stored
  UINT length = 0;              // in characters for a text value, else in bytes
};

// The value of the node that path names: "\\" (or "") for the root's fixed part,
// "\\VarFileInfo\\Translation", "\\StringFileInfo\\040904b0\\FileVersion". Keys compare
// without regard to ASCII case. nullopt when there is no such node or the block is
// malformed; every length is checked against block.
std::optional<VersionValue> QueryVersionValue(std::span<const BYTE> block,
                                              std::u16string_view path);

// The Windows call over QueryVersionValue. The block is taken to hold the number of bytes
// its first word states; resource modules check that when they load an image.
// On success *buffer points at the value and *length is as in VersionValue.
BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPCVOID* buffer, UINT* length);
