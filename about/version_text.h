// The program's version text, read from its version block.
#pragma once

#include "platform/afx/cstring.h"

// The value of string key in the version block's table of its first translation;
// empty when the block, the translation or the key is missing, or the key is longer
// than 102 characters.
CString GetVersionValue(const CString& key);

// The "FileVersion" value. Once found it is kept for the rest of the process; an empty
// result is not kept, so the next call reads the block again.
CString GetFileVersionText();

// The kept "FileVersion" value; empty until a call has found one.
extern CString g_fileVersionText;
