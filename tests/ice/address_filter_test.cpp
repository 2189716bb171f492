// Which interface addresses the gatherer binds to.
#include "platform/kit/ice/address_filter.h"

#include <gtest/gtest.h>

namespace kit::ice {
namespace {

TEST(AddressFilter, GathersOnAddressesAServerCanAnswer) {
  struct Case {
    const char* ip;
    bool loopback_interface;
    bool include_loopback;
    bool gathered;
  };
  const Case cases[] = {
      {"192.0.2.10", false, false, true},
      {"10.0.0.1", false, false, true},
      {"169.254.1.1", false, false, false},      // IPv4 link-local (RFC 3927)
      {"169.254.0.0", false, false, false},      // its first address
      {"169.254.255.255", false, false, false},  // and its last
      {"169.253.255.255", false, false, true},   // just below
      {"169.255.0.1", false, false, true},       // just above
      {"2001:db8::1", false, false, true},
      {"fd00::1", false, false, true},            // ULA is used
      {"fe80::1", false, false, false},           // IPv6 link-local
      {"fec0::1", false, false, false},           // site-local
      {"ff02::1", false, false, false},           // multicast
      {"::", false, false, false},                // unspecified
      {"::ffff:192.0.2.1", false, false, false},  // v4-mapped
      {"127.0.0.1", true, false, false},          // loopback only when asked for
      {"127.0.0.1", true, true, true},
      {"::1", true, false, false},
      {"::1", true, true, true},
      {"fe80::1", true, true, false},  // link-local on lo stays out
  };
  for (const Case& c : cases) {
    const auto ip = SocketAddress::FromIp(c.ip, 0);
    ASSERT_TRUE(ip) << c.ip;
    EXPECT_EQ(IsGatherableAddress(*ip, c.loopback_interface, c.include_loopback), c.gathered)
        << c.ip << " loopback interface " << c.loopback_interface << " include_loopback "
        << c.include_loopback;
  }
}

}  // namespace
}  // namespace kit::ice
