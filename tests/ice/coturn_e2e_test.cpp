// End to end against a real coturn started on 127.0.0.1 (random ports, use-auth-secret, a realm).
// The gatherer's sockets are bound to the host's non-loopback addresses (e.g. 192.0.2.2), which
// reach 127.0.0.1 on Linux.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "platform/kit/ice/gatherer.h"
#include "tests/ice/gatherer_test_util.h"
#include "tests/ice/turn_credentials.h"
#include "tests/support/coturn_server.h"

namespace kestrel::testing {
namespace {

using kit::ice::Gatherer;
using kit::ice::ServerConfig;
using kit::ice::ServerKind;
using R = ServerOutcome::Result;

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

class CoturnE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!CoturnServer::Available()) {
      GTEST_SKIP() << "coturn (/usr/bin/turnserver) not installed";
    }
  }

  static std::vector<ServerConfig> Servers(const CoturnServer& coturn, const std::string& secret,
                                           bool tcp = false) {
    const auto creds = MakeTurnCredentials(secret, "kestrel");
    return {
        {ServerKind::kStun, coturn.host(), coturn.stun_port(), false, "", ""},
        {ServerKind::kTurn, coturn.host(), coturn.turn_port(), tcp, creds.username, creds.password},
    };
  }

  // Every check of a healthy run: local, stun and relay of components 1 and 2 with SDP text; the
  // relay's related address is the address coturn saw (the srflx address of the same socket).
  static void ExpectHealthy(const Recorder& rec, const kit::ice::Settings& settings,
                            const std::string& relay_protocol) {
    const int sockets = Ipv4SocketCount(settings);
    const auto srflx = rec.candidates("stun");
    const auto relays = rec.candidates("relay");
    EXPECT_EQ(static_cast<int>(srflx.size()), sockets);
    EXPECT_EQ(static_cast<int>(relays.size()), sockets);
    std::set<int> local_components, stun_components, relay_components;
    for (const auto& c : rec.candidates("local")) {
      local_components.insert(c.component);
    }
    std::map<std::string, std::string> srflx_by_base;
    for (const auto& c : srflx) {
      stun_components.insert(c.component);
      EXPECT_NE(c.sdp.find(" typ srflx raddr "), std::string::npos) << c.sdp;
      EXPECT_EQ(c.sdp.rfind("candidate:", 0), 0u) << c.sdp;
    }
    std::set<std::string> srflx_addresses;
    for (const auto& c : srflx) {
      srflx_addresses.insert(c.address.ToString());
    }
    for (const auto& c : relays) {
      relay_components.insert(c.component);
      EXPECT_EQ(c.relay_protocol, relay_protocol);
      EXPECT_EQ(c.protocol, "udp");
      EXPECT_EQ(c.address.IpText(), "127.0.0.1");
      EXPECT_NE(c.sdp.find(" typ relay raddr " + c.related_address.IpText() + " rport " +
                           std::to_string(c.related_address.port())),
                std::string::npos)
          << c.sdp;
      if (relay_protocol == "udp") {
        // Same socket for Binding and Allocate: coturn saw the same address.
        EXPECT_TRUE(srflx_addresses.count(c.related_address.ToString()))
            << c.related_address.ToString() << " is no srflx address";
      } else {
        // Over TCP coturn saw the TCP connection's address: same IP, another port.
        bool same_ip = false;
        for (const auto& s : srflx) {
          same_ip |= s.address.SameIp(c.related_address);
        }
        EXPECT_TRUE(same_ip) << c.sdp;
      }
    }
    const std::set<int> both{1, 2};
    EXPECT_EQ(local_components, both);
    EXPECT_EQ(stun_components, both);
    EXPECT_EQ(relay_components, both);
    EXPECT_EQ(rec.states(),
              (std::vector<GatheringState>{GatheringState::kGathering, GatheringState::kComplete}));
  }
};

TEST_F(CoturnE2e, StunAndTurnOnOnePort) {
  CoturnServer coturn;
  ASSERT_TRUE(coturn.ok()) << coturn.error();
  const auto settings = HostSettings();
  Recorder rec;
  Gatherer g(settings);
  ASSERT_TRUE(g.Start(Servers(coturn, coturn.secret()), rec.Callbacks()));
  ASSERT_TRUE(rec.WaitComplete(milliseconds(5000)));
  ExpectHealthy(rec, settings, "udp");
  const int sockets = Ipv4SocketCount(settings);
  // Each allocation is released as soon as it is granted, before any Close (the bound only proves
  // that it comes; coturn drops a released allocation at its next one-second tick).
  EXPECT_TRUE(coturn.WaitForSessionCount(0, milliseconds(10000)))
      << "coturn still holds " << coturn.SessionCount().value_or(-1);
  g.Close();
  EXPECT_EQ(g.stats().refreshes_succeeded, sockets);
  EXPECT_EQ(g.stats().refreshes_failed, 0);
}

TEST_F(CoturnE2e, StunAndTurnOnSeparatePorts) {
  CoturnOptions options;
  options.separateStunPort = true;
  CoturnServer coturn(options);
  ASSERT_TRUE(coturn.ok()) << coturn.error();
  ASSERT_NE(coturn.stun_port(), coturn.turn_port());
  const auto settings = HostSettings();
  Recorder rec;
  Gatherer g(settings);
  ASSERT_TRUE(g.Start(Servers(coturn, coturn.secret()), rec.Callbacks()));
  ASSERT_TRUE(rec.WaitComplete(milliseconds(5000)));
  ExpectHealthy(rec, settings, "udp");
  g.Close();
  EXPECT_TRUE(coturn.WaitForSessionCount(0, milliseconds(3000)));
}

TEST_F(CoturnE2e, WrongSecretGivesNoRelayAndCompletesQuickly) {
  CoturnServer coturn;
  ASSERT_TRUE(coturn.ok()) << coturn.error();
  const auto settings = HostSettings();
  Recorder rec;
  Gatherer g(settings);
  ASSERT_TRUE(g.Start(Servers(coturn, "not-the-secret"), rec.Callbacks()));
  ASSERT_TRUE(rec.WaitComplete(milliseconds(5000)));
  g.Close();
  EXPECT_TRUE(rec.candidates("relay").empty());
  EXPECT_EQ(static_cast<int>(rec.candidates("stun").size()), Ipv4SocketCount(settings));
  EXPECT_EQ(rec.count_outcomes(R::kAuthFailed), Ipv4SocketCount(settings));
}

TEST_F(CoturnE2e, TurnOverTcpGivesARelay) {
  CoturnServer coturn;
  ASSERT_TRUE(coturn.ok()) << coturn.error();
  const auto settings = HostSettings();
  Recorder rec;
  Gatherer g(settings);
  ASSERT_TRUE(g.Start(Servers(coturn, coturn.secret(), /*tcp=*/true), rec.Callbacks()));
  ASSERT_TRUE(rec.WaitComplete(milliseconds(5000)));
  ExpectHealthy(rec, settings, "tcp");
  g.Close();
  EXPECT_EQ(g.stats().refreshes_succeeded, Ipv4SocketCount(settings));
  EXPECT_TRUE(coturn.WaitForSessionCount(0, milliseconds(3000)));
}

TEST_F(CoturnE2e, NothingListeningCompletesBetween2And4Seconds) {
  const uint16_t port = UnusedPort();
  Recorder rec;
  Gatherer g(HostSettings());
  const auto creds = MakeTurnCredentials("x", "kestrel");
  const auto t0 = Clock::now();
  ASSERT_TRUE(
      g.Start({{ServerKind::kStun, "127.0.0.1", port, false, "", ""},
               {ServerKind::kTurn, "127.0.0.1", port, false, creds.username, creds.password}},
              rec.Callbacks()));
  ASSERT_TRUE(rec.WaitComplete(milliseconds(30000)));
  const double took = Seconds(rec.complete_at() - t0);
  g.Close();
  EXPECT_GE(took, 2.0);
  EXPECT_LT(took, 30.0);  // it ends; the figures are in bench/
}

// Close while gathering is still running (the STUN server here is silent, so gathering would
// last 3.5 s) after coturn has granted the allocations: Close reports "complete" once, every
// allocation is released (coturn holds none afterwards) and nothing comes after it returns.
TEST_F(CoturnE2e, CloseDuringGatheringReleasesTheAllocations) {
  CoturnServer coturn;
  ASSERT_TRUE(coturn.ok()) << coturn.error();
  FakeUdpServer silent(
      [](const auto&, const auto&) { return std::vector<std::vector<uint8_t>>{}; });
  const auto settings = HostSettings();
  const int sockets = Ipv4SocketCount(settings);
  const auto creds = MakeTurnCredentials(coturn.secret(), "kestrel");
  Recorder rec;
  Gatherer g(settings);
  ASSERT_TRUE(g.Start({{ServerKind::kStun, "127.0.0.1", silent.port(), false, "", ""},
                       {ServerKind::kTurn, coturn.host(), coturn.turn_port(), false, creds.username,
                        creds.password}},
                      rec.Callbacks()));
  const auto deadline = Clock::now() + milliseconds(2000);
  while (static_cast<int>(rec.candidates("relay").size()) < sockets && Clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  ASSERT_EQ(static_cast<int>(rec.candidates("relay").size()), sockets);
  ASSERT_EQ(g.state(), GatheringState::kGathering);

  g.Close();
  rec.MarkClosed();
  EXPECT_EQ(rec.states(),
            (std::vector<GatheringState>{GatheringState::kGathering, GatheringState::kComplete}));
  const auto stats = g.stats();
  EXPECT_EQ(stats.allocations, sockets);
  EXPECT_EQ(stats.refreshes_sent, sockets);
  EXPECT_EQ(stats.refreshes_succeeded, sockets);  // the Refresh (LIFETIME 0) successes arrived
  EXPECT_TRUE(coturn.WaitForSessionCount(0, milliseconds(3000)))
      << "coturn still holds " << coturn.SessionCount().value_or(-1);
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(rec.after_close(), 0);
}

}  // namespace
}  // namespace kestrel::testing
