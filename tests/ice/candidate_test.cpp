// Candidate arithmetic, SDP text and the address text helper.
#include "platform/kit/ice/candidate.h"

#include <gtest/gtest.h>

#include "platform/kit/ice/socket_address.h"

namespace kit::ice {
namespace {

TEST(Priority, Rfc5245Formula) {
  // With type preference 126, local preference 65535 and component 1: 126 << 24 is 2113929216,
  // plus 65535 << 8 (16776960), plus 256 - 1 = 255, gives 2130706431.
  EXPECT_EQ(CandidatePriority(126, 65535, 1), (126u << 24) + (65535u << 8) + 255u);
  EXPECT_EQ(CandidatePriority(126, 65535, 1), 2130706431u);
  // Component 2 adds 256 - 2 = 254, so 1677721600 + 16776960 + 254 = 1694498814.
  EXPECT_EQ(CandidatePriority(100, 65535, 2), 1694498814u);
  EXPECT_EQ(CandidatePriority(0, 65534, 1), (65534u << 8) + 255u);
  EXPECT_EQ(TypePreference("local"), 126u);
  EXPECT_EQ(TypePreference("stun"), 100u);
  EXPECT_EQ(TypePreference("relay"), 0u);
}

TEST(Sdp, HostAndNonHostForms) {
  Candidate host;
  host.component = 1;
  host.type = "local";
  host.address = *SocketAddress::FromIp("192.0.2.2", 50000);
  host.foundation = "1234";
  host.priority = 2130706431;
  // The type "local" is written as "typ host", with no raddr because related_address is empty.
  EXPECT_EQ(CandidateSdp(host), "candidate:1234 1 udp 2130706431 192.0.2.2 50000 typ host");

  Candidate relay = host;
  relay.type = "relay";
  relay.component = 2;
  relay.address = *SocketAddress::FromIp("2001:db8::1", 40000);
  relay.related_address = *SocketAddress::FromIp("203.0.113.5", 61000);
  // This is CandidatePriority(0, 65534, 2): 16776704 + 254; the SDP prints the field as set.
  relay.priority = 16776958;
  EXPECT_EQ(CandidateSdp(relay),
            "candidate:1234 2 udp 16776958 2001:db8::1 40000 typ relay raddr 203.0.113.5 "
            "rport 61000");
  // The internal type "stun" maps to the SDP name "srflx".
  EXPECT_EQ(SdpType("stun"), "srflx");
}

TEST(Foundation, SameForSameTypeBaseServerAndTransport) {
  const auto base = *SocketAddress::FromIp("192.0.2.2", 1000);
  const auto base_other_port = *SocketAddress::FromIp("192.0.2.2", 2000);
  const auto server = *SocketAddress::FromIp("127.0.0.1", 3478);
  // The foundation ignores the base's port but changes with the type or the base's IP.
  EXPECT_EQ(CandidateFoundation("stun", base, server, "udp"),
            CandidateFoundation("stun", base_other_port, server, "udp"));
  EXPECT_NE(CandidateFoundation("stun", base, server, "udp"),
            CandidateFoundation("relay", base, server, "udp"));
  EXPECT_NE(CandidateFoundation("stun", base, server, "udp"),
            CandidateFoundation("stun", *SocketAddress::FromIp("192.0.2.3", 1), server, "udp"));
}

TEST(AddressText, HostPortWithIpv6InBrackets) {
  EXPECT_EQ(FormatHostPort("192.0.2.1", 3478), "192.0.2.1:3478");
  EXPECT_EQ(FormatHostPort("turn.example.org", 443), "turn.example.org:443");
  EXPECT_EQ(FormatHostPort("2001:db8::1", 3478), "[2001:db8::1]:3478");
  // Text already in brackets is not bracketed a second time.
  EXPECT_EQ(FormatHostPort("[2001:db8::1]", 3478), "[2001:db8::1]:3478");
  EXPECT_EQ(SocketAddress::FromIp("fd00::2", 9)->ToString(), "[fd00::2]:9");
  EXPECT_EQ(SocketAddress::FromIp("[fd00::2]", 9)->IpText(), "fd00::2");
  EXPECT_FALSE(SocketAddress::FromIp("not-an-ip", 1));
  // Text that is no IP, the empty string included, gives an empty optional.
  EXPECT_FALSE(SocketAddress::FromIp("", 1));
  EXPECT_TRUE(SocketAddress().empty());
  EXPECT_EQ(SocketAddress().ToString(), "");
}

}  // namespace
}  // namespace kit::ice
