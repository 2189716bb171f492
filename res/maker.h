// The maker's copyright notice, shown at the end of the log's version line and in the
// About box.
#pragma once

#include "platform/win32/win_types.h"

inline constexpr WCHAR kMakerCopyright[] = u"Copyright (C) 2014 Brennik";
