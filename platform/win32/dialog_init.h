// Reading dialog initialisation data (a DLGINIT resource): per entry a control id, a
// message to send it and the data that goes with the message; a zero id ends the list.
// Thread affinity: any thread (a parse keeps no state; the resource module does not change).
#pragma once

#include <span>
#include <vector>

#include "platform/win32/resource_module.h"
#include "platform/win32/resource_result.h"
#include "platform/win32/win_types.h"

struct DialogInitEntry {
  WORD controlId = 0;
  WORD message = 0;
  std::vector<BYTE> data;
};

// Entries in resource order. The list also ends where the bytes end (a single stray
// byte there is ignored); an entry whose data runs past the end is malformed.
ResourceResult<std::vector<DialogInitEntry>> ParseDialogInit(std::span<const BYTE> bytes);
// Finds the DLGINIT resource id (the id of its dialog) and parses it.
ResourceResult<std::vector<DialogInitEntry>> ReadDialogInit(HINSTANCE module, WORD id);
