// Parsing of a compiled resource image (.res file): a sequence of records, each a
// RESOURCEHEADER followed by its data, every record starting on a 4-byte boundary.
// The image is untrusted: every length is checked against the bytes at hand.
// Thread affinity: any thread (the parse keeps no state).
#pragma once

#include <span>
#include <vector>

#include "platform/win32/resource_result.h"
#include "platform/win32/win_types.h"

// Resource types by number.
constexpr WORD kResourceTypeIcon = 3;
constexpr WORD kResourceTypeDialog = 5;
constexpr WORD kResourceTypeString = 6;
constexpr WORD kResourceTypeGroupIcon = 14;
constexpr WORD kResourceTypeVersion = 16;
constexpr WORD kResourceTypeDialogInit = 240;

// One resource with a numeric type and a numeric id; data points into the image.
struct ResourceEntry {
  WORD type = 0;
  WORD id = 0;
  WORD language = 0;
  std::span<const BYTE> data;
};

// The resources of the image in file order. Records named by strings are skipped, as is
// the empty record that starts every image. A version resource whose block claims more
// bytes than the resource holds makes the image malformed, so that readers of the block
// can rely on its stated length.
ResourceResult<std::vector<ResourceEntry>> ParseResFile(std::span<const BYTE> image);
