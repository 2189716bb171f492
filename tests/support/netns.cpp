#include "tests/support/netns.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace kestrel::testing {

bool RunInNetns(const std::string& name, const std::function<void()>& fn, std::string* error) {
  std::string why;
  std::thread worker([&] {
    const std::string path = "/run/netns/" + name;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      why = "open " + path + ": " + strerror(errno);
      return;
    }
    // Only this thread changes its network namespace; it ends right after fn.
    const bool joined = setns(fd, CLONE_NEWNET) == 0;
    if (!joined) {
      why = "setns " + path + ": " + strerror(errno);
    }
    close(fd);
    if (joined) {
      fn();
    }
  });
  worker.join();
  if (error != nullptr) {
    *error = why;
  }
  return why.empty();
}

}  // namespace kestrel::testing
