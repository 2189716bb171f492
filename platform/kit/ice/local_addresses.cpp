/*
 * Lists the addresses to gather on, one entry per distinct IP of the interfaces that are up, with
 * a local preference that falls by position in the list, and reads back the address a socket is
 * bound to.
 */
#include "platform/kit/ice/local_addresses.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>

#include "platform/kit/ice/address_filter.h"

namespace kit::ice {

std::vector<LocalAddress> EnumerateLocalAddresses(bool includeLoopback) {
  std::vector<LocalAddress> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    return out;
  }
  // Only IPv4 and IPv6 entries yield an address; entries without one and other families are
  // skipped.
  for (ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
    if (ifa->ifa_addr == nullptr || (ifa->ifa_flags & IFF_UP) == 0) {
      continue;
    }
    const bool loopback = (ifa->ifa_flags & IFF_LOOPBACK) != 0;
    const int family = ifa->ifa_addr->sa_family;
    std::optional<SocketAddress> ip;
    if (family == AF_INET) {
      ip = SocketAddress::FromSockaddr(ifa->ifa_addr, sizeof(sockaddr_in));
    } else if (family == AF_INET6) {
      ip = SocketAddress::FromSockaddr(ifa->ifa_addr, sizeof(sockaddr_in6));
    }
    if (!ip || !IsGatherableAddress(*ip, loopback, includeLoopback)) {
      continue;
    }
    // Port zeroed before the duplicate check, so the same IP on two interfaces appears once, under
    // the first interface name.
    ip->set_port(0);
    const bool seen =
        std::any_of(out.begin(), out.end(), [&](const LocalAddress& l) { return l.ip == *ip; });
    if (seen) {
      continue;
    }
    out.push_back({*ip, ifa->ifa_name ? ifa->ifa_name : "", 0});
  }
  freeifaddrs(list);
  for (size_t i = 0; i < out.size(); ++i) {
    // The first entry gets 65535 and the next 65534; from index 65535 on, every entry gets 0.
    out[i].local_preference = static_cast<uint32_t>(65535 - std::min<size_t>(i, 65535));
  }
  return out;
}

std::optional<SocketAddress> LocalAddressOf(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
    return std::nullopt;
  }
  return SocketAddress::FromSockaddr(reinterpret_cast<sockaddr*>(&ss), len);
}

}  // namespace kit::ice
