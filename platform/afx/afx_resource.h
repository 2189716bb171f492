// The module that MFC code loads its resources from.
#pragma once

#include "platform/win32/resource_module.h"

// The module set by AfxSetResourceHandle; until then (or after it is set to null) the
// program's embedded image (GetProgramResourceModule). Null when neither exists.
HINSTANCE AfxGetResourceHandle();
void AfxSetResourceHandle(HINSTANCE module);
