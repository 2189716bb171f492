// Loading a text of the program's string table.
#pragma once

#include "platform/afx/cstring.h"
#include "platform/win32/win_types.h"

// String id of the resource module (AfxGetResourceHandle): at most its first 1024
// characters; empty when the table has no text under the id.
CString LoadResString(UINT id);
