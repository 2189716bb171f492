#include "tests/support/host_network.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrel::testing {

bool HasNonLoopbackIpv4() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    return false;
  }
  bool found = false;
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    found = found || (i->ifa_addr != nullptr && i->ifa_addr->sa_family == AF_INET &&
                      (i->ifa_flags & IFF_UP) && !(i->ifa_flags & IFF_LOOPBACK));
  }
  freeifaddrs(list);
  return found;
}

sockaddr_in LoopbackAddress(uint16_t port) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port);
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return sin;
}

int BindLoopback(int type, uint16_t* port) {
  *port = 0;
  const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return -1;
  }
  sockaddr_in sin = LoopbackAddress(0);
  socklen_t len = sizeof sin;
  if (bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(sin.sin_port);
  return fd;
}

namespace {

bool CanBind(int type, uint16_t port) {
  const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return false;
  }
  const sockaddr_in sin = LoopbackAddress(port);
  const bool ok = bind(fd, reinterpret_cast<const sockaddr*>(&sin), sizeof sin) == 0;
  close(fd);
  return ok;
}

}  // namespace

uint16_t FreeLoopbackPort() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    uint16_t port = 0;
    const int fd = BindLoopback(SOCK_DGRAM, &port);
    if (fd < 0) {
      continue;
    }
    close(fd);
    if (port != 0 && CanBind(SOCK_STREAM, port) && CanBind(SOCK_DGRAM, port)) {
      return port;
    }
  }
  return 0;
}

std::size_t CountOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace kestrel::testing
