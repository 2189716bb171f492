#include "platform/kit/ice/address_filter.h"

#include <cstring>

namespace kit::ice {
namespace {

bool UsableIpv4(const SocketAddress& ip) {
  const auto& b = ip.ip_bytes();
  return !(b[0] == 169 && b[1] == 254);
}

bool UsableIpv6(const in6_addr& a) {
  return !IN6_IS_ADDR_LINKLOCAL(&a) && !IN6_IS_ADDR_SITELOCAL(&a) && !IN6_IS_ADDR_LOOPBACK(&a) &&
         !IN6_IS_ADDR_MULTICAST(&a) && !IN6_IS_ADDR_UNSPECIFIED(&a) && !IN6_IS_ADDR_V4MAPPED(&a);
}

}  // namespace

bool IsGatherableAddress(const SocketAddress& ip, bool loopback_interface, bool include_loopback) {
  if (loopback_interface && !include_loopback) {
    return false;
  }
  if (ip.is_ipv4()) {
    return loopback_interface || UsableIpv4(ip);
  }
  if (!ip.is_ipv6()) {
    return false;
  }
  in6_addr a;
  std::memcpy(&a, ip.ip_bytes().data(), sizeof a);
  return UsableIpv6(a) || (loopback_interface && IN6_IS_ADDR_LOOPBACK(&a));
}

}  // namespace kit::ice
