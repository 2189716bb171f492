// The process's file-descriptor limit.
#pragma once

// Raises the soft RLIMIT_NOFILE to the hard limit, so that a low default soft limit (1024 on
// many systems, less under `ulimit -n`) does not starve a host with many local addresses.
// Failure changes nothing: the limit stays as it was. Call once, first thing in main.
void RaiseDescriptorLimit();
