// Loading strings from the string table of a resource module.
#pragma once

#include "platform/win32/resource_module.h"
#include "platform/win32/win_types.h"

// Copies string id into buffer: at most bufferMax - 1 characters and a terminating zero.
// Returns the number of characters copied; 0 when the string is absent or empty (the
// buffer then holds an empty string). With no buffer or bufferMax <= 0 nothing is written.
// Strings are stored in blocks of 16: block id / 16 + 1 holds string id at id % 16.
int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int bufferMax);
