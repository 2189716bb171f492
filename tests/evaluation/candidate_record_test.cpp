// Building a candidate record from the kit's candidate: which address goes where.
#include "probe/candidate_record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/kit/candidate.h"
#include "platform/kit/socket_address.h"

namespace {

struct IntakeCase {
  const char* name;
  std::string type;
  talk_base::SocketAddress address;
  talk_base::SocketAddress related;  // nil for a host candidate
  std::string localAddress;
  std::uint16_t localPort;
  std::string externalAddress;
  std::uint16_t externalPort;
  friend void PrintTo(const IntakeCase& c, std::ostream* os) { *os << c.name; }
};

class CandidateRecordTest : public testing::TestWithParam<IntakeCase> {};

TEST_P(CandidateRecordTest, PlacesAddressesByType) {
  const IntakeCase& c = GetParam();
  cricket::Candidate candidate;
  candidate.set_component(1);
  candidate.set_type(c.type);
  candidate.set_protocol("udp");
  candidate.set_network_name("enp0s31f6");
  candidate.set_foundation("842163049");
  candidate.set_address(c.address);
  candidate.set_related_address(c.related);
  const std::string sdp = "candidate:842163049 1 udp 1677729535 ... typ " + c.type;

  CandidateRecord record = MakeCandidateRecord(sdp, candidate);

  EXPECT_EQ(record.m_sdp, sdp);
  EXPECT_EQ(record.m_type, c.type);
  EXPECT_EQ(record.m_protocol, "udp");
  EXPECT_EQ(record.m_networkName, "enp0s31f6");
  EXPECT_EQ(record.m_candidate.foundation(), "842163049");
  EXPECT_EQ(record.m_candidate.address().ToString(), c.address.ToString());
  EXPECT_EQ(record.m_localAddress, c.localAddress);
  EXPECT_EQ(record.m_localPort, c.localPort);
  EXPECT_EQ(record.m_externalAddress, c.externalAddress);
  EXPECT_EQ(record.m_externalPort, c.externalPort);
}

using talk_base::SocketAddress;

INSTANTIATE_TEST_SUITE_P(
    Types, CandidateRecordTest,
    testing::Values(
        IntakeCase{"Host", "local", SocketAddress("192.168.1.7", 541), SocketAddress(),
                   "192.168.1.7:541", 541, "", 0},
        IntakeCase{"ServerReflexive", "stun", SocketAddress("203.0.113.5", 61000),
                   SocketAddress("192.168.1.7", 541), "192.168.1.7:541", 541, "203.0.113.5:61000",
                   61000},
        IntakeCase{"Relayed", "relay", SocketAddress("198.51.100.20", 49152),
                   SocketAddress("203.0.113.5", 61000), "203.0.113.5:61000", 61000,
                   "198.51.100.20:49152", 49152},
        IntakeCase{"HostIpv6", "local", SocketAddress("2001:db8::7", 5000), SocketAddress(),
                   "[2001:db8::7]:5000", 5000, "", 0},
        IntakeCase{"RelayedIpv6", "relay", SocketAddress("2001:db8:ffff::20", 3479),
                   SocketAddress("2001:db8:1:2::7", 5000), "[2001:db8:1:2::7]:5000", 5000,
                   "[2001:db8:ffff::20]:3479", 3479},
        // Not exactly "local": its own address is external, its (absent) related address local.
        IntakeCase{"CapitalLocalIsOtherType", "Local", SocketAddress("192.168.1.7", 541),
                   SocketAddress(), ":0", 0, "192.168.1.7:541", 541},
        IntakeCase{"LocalWithSpaceIsOtherType", "local ", SocketAddress("192.168.1.7", 541),
                   SocketAddress(), ":0", 0, "192.168.1.7:541", 541}),
    [](const testing::TestParamInfo<IntakeCase>& info) { return std::string(info.param.name); });

}  // namespace
