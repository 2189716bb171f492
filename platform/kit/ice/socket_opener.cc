#include "platform/kit/ice/socket_opener.h"

#include <dirent.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <utility>

#include "platform/kit/ice/log_sink.h"

namespace kit::ice {
namespace {

// How many more descriptors the process may open, or -1 when that cannot be told.
long FreeDescriptors() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > LONG_MAX) {
    return -1;
  }
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr)
    return (errno == EMFILE || errno == ENFILE) ? 0 : -1;
  long open = -1;  // the directory's own descriptor is among the entries
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.')
      ++open;
  }
  closedir(dir);
  const long free = static_cast<long>(limit.rlim_cur) - open;
  return free < 0 ? 0 : free;
}

// Errors of socket(2) that say the system or the process is out of a resource: asking again for
// the next socket would only fail the same way.
bool OutOfResources(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

}  // namespace

SocketOpener::SocketOpener(std::function<int(int, int, int)> create_socket)
    : create_socket_(std::move(create_socket)) {}

int SocketOpener::Open(int family, int type, const SocketAddress& bind_ip) {
  if (stopped_)
    return -1;
  const long free = FreeDescriptors();
  if (free >= 0 && free <= kDescriptorReserve) {
    Stop("only " + std::to_string(free) + " file descriptors left, kept for the program");
    return -1;
  }
  const int flags = type | SOCK_CLOEXEC | SOCK_NONBLOCK;
  const int fd = create_socket_ ? create_socket_(family, flags, 0) : socket(family, flags, 0);
  if (fd < 0) {
    const int error = errno;
    if (OutOfResources(error))
      Stop(std::string("cannot open a socket: ") + strerror(error));
    return -1;
  }
  if (family == AF_INET6) {
    const int one = 1;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  }
  sockaddr_storage ss;
  SocketAddress any_port = bind_ip;
  any_port.set_port(0);
  const socklen_t len = any_port.ToSockaddr(&ss);
  if (bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void SocketOpener::Stop(const std::string& why) {
  stopped_ = true;
  LogWarning("ICE gathering opens no more sockets: " + why);
}

}  // namespace kit::ice
