// Opening a file in the user's editor, the counterpart of the shell's "edit" action.
#pragma once

#include <string>

#include "platform/win32/win_types.h"

constexpr int SW_SHOWNORMAL = 1;

// The path handed to the opener: absolute (the working directory prefixed to a relative one), so
// that xdg-open never takes it for a URL ("sub:dir.txt") or an option ("-x.txt").
std::string OpenerPath(const std::string& path);

// Starts `xdg-open path` when a display exists: no shell, so the path is one argument whatever
// it holds; standard input and output on /dev/null; a session of its own; not waited for (an
// intermediate child is reaped at once, so no zombie stays). Without a display nothing starts.
// Returns a value above 32 when the opener was started, as the shell call does, else 2.
intptr_t ShellExecuteW(void* ownerWindow, const WCHAR* verb, const WCHAR* file,
                       const WCHAR* parameters, const WCHAR* directory, int showCommand);
