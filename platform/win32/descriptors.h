// The process's file descriptors.
#pragma once

// How many more descriptors the process may open under its soft RLIMIT_NOFILE, or -1 when that
// cannot be told (no limit, or /proc not mounted).
long FreeDescriptors();
