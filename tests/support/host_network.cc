#include "tests/support/host_network.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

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

std::size_t CountOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace kestrel::testing
