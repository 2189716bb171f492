#include "platform/win32/descriptors.h"

#include <dirent.h>
#include <sys/resource.h>

#include <cerrno>
#include <climits>

long FreeDescriptors() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > LONG_MAX) {
    return -1;
  }
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) {
    return (errno == EMFILE || errno == ENFILE) ? 0 : -1;
  }
  long open = -1;  // the directory's own descriptor is among the entries
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') {
      ++open;
    }
  }
  closedir(dir);
  const long free = static_cast<long>(limit.rlim_cur) - open;
  return free < 0 ? 0 : free;
}
