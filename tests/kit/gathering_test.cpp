#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "platform/kit/peer_connection.h"
#include "platform/kit/testing_hooks.h"
#include "tests/ice/turn_credentials.h"
#include "tests/kit/kit_test_util.h"
#include "tests/support/coturn_server.h"

namespace {

using kit_test::MakeRef;
using kit_test::RecordingOfferObserver;
using kit_test::RecordingPeerConnectionObserver;
using kit_test::RecordingSetObserver;
using State = webrtc::PeerConnectionInterface::IceGatheringState;

class GatheringTest : public testing::Test {
 protected:
  void SetUp() override {
    // Loopback too, so that the tests also run where loopback is the only interface.
    kit::ice::Settings settings;
    settings.include_loopback = true;
    kit::testing::SetGathererSettings(settings);
    m_factory = webrtc::CreatePeerConnectionFactory();
    ASSERT_TRUE(m_factory);
    m_observer = std::make_unique<RecordingPeerConnectionObserver>(m_factory->signaling_thread());
  }
  void TearDown() override { kit::testing::ResetGathererSettings(); }

  talk_base::scoped_refptr<webrtc::PeerConnectionInterface> Connect(
      const webrtc::PeerConnectionInterface::IceServers& servers) {
    return m_factory->CreatePeerConnection(servers, nullptr, nullptr, m_observer.get());
  }

  // Asks for the offer and, in its callback on the signaling thread, sets it as local
  // description, as the tool does. Returns the set-description observer.
  talk_base::scoped_refptr<talk_base::RefCountedObject<RecordingSetObserver>> OfferAndSet(
      webrtc::PeerConnectionInterface* connection) {
    auto set_observer = MakeRef<RecordingSetObserver>();
    auto offer_observer = MakeRef<RecordingOfferObserver>();
    offer_observer->signaling_thread = m_factory->signaling_thread();
    offer_observer->on_offer = [connection, set_observer](webrtc::SessionDescriptionInterface* d) {
      connection->SetLocalDescription(set_observer, d);
    };
    connection->CreateOffer(offer_observer, nullptr);
    offer_observer->Wait();
    EXPECT_TRUE(offer_observer->succeeded) << offer_observer->error;
    return set_observer;
  }

  talk_base::scoped_refptr<webrtc::PeerConnectionFactoryInterface> m_factory;
  std::unique_ptr<RecordingPeerConnectionObserver> m_observer;
};

TEST_F(GatheringTest, HostCandidatesArriveBetweenGatheringAndComplete) {
  auto connection = Connect({});
  ASSERT_TRUE(connection);
  auto set_observer = OfferAndSet(connection);
  set_observer->Wait();
  EXPECT_TRUE(set_observer->succeeded) << set_observer->error;
  m_observer->WaitForComplete();
  EXPECT_EQ(m_observer->states(),
            (std::vector<int>{State::kIceGatheringGathering, State::kIceGatheringComplete}));
  EXPECT_TRUE(m_observer->all_on_signaling_thread());

  std::set<int> loopback_components;
  for (const auto& seen : m_observer->candidates()) {
    const cricket::Candidate& c = seen.candidate;
    EXPECT_EQ(seen.sdp.rfind("candidate:", 0), 0u) << seen.sdp;
    EXPECT_NE(seen.sdp.find(" typ host"), std::string::npos) << seen.sdp;
    EXPECT_EQ(c.type(), "local");
    EXPECT_EQ(c.protocol(), "udp");
    EXPECT_FALSE(c.network_name().empty());
    EXPECT_TRUE(c.related_address().IsNil());
    if (c.address().ToString().rfind("127.0.0.1:", 0) == 0) {
      loopback_components.insert(c.component());
      EXPECT_NE(c.address().port(), 0);
    }
  }
  EXPECT_EQ(loopback_components, (std::set<int>{1, 2}));
  EXPECT_EQ(connection->ice_gathering_state(), State::kIceGatheringComplete);
  connection->Close();  // complete already: nothing more to report
  EXPECT_EQ(m_observer->states().size(), 2u);
}

// A STUN server that never answers keeps the gathering open; closing then reports complete once,
// before Close returns, and nothing comes afterwards.
TEST_F(GatheringTest, CloseDuringGatheringReportsCompleteOnce) {
  auto connection = Connect({{"stun:127.0.0.1:9", "", ""}});  // discard port: no STUN answer
  ASSERT_TRUE(connection);
  OfferAndSet(connection)->Wait();
  m_observer->WaitForStates(1);
  ASSERT_EQ(m_observer->states(), (std::vector<int>{State::kIceGatheringGathering}));
  connection->Close();
  EXPECT_EQ(m_observer->states(),
            (std::vector<int>{State::kIceGatheringGathering, State::kIceGatheringComplete}));
  const size_t candidates = m_observer->candidates().size();
  connection->Close();
  ASSERT_TRUE(m_factory->signaling_thread()->Invoke([] {}));
  EXPECT_EQ(m_observer->states().size(), 2u);
  EXPECT_EQ(m_observer->candidates().size(), candidates);
}

// Counts its own destruction: the connection owns every description it is given.
class ForeignDescription : public webrtc::SessionDescriptionInterface {
 public:
  explicit ForeignDescription(bool* deleted) : m_deleted(deleted) {}
  ~ForeignDescription() override { *m_deleted = true; }
  std::string type() const override { return "offer"; }
  bool ToString(std::string* out) const override {
    *out = "v=0\r\n";
    return true;
  }

 private:
  bool* m_deleted;
};

TEST_F(GatheringTest, DescriptionsThatCannotBeSetAreRefusedAndDeleted) {
  auto connection = Connect({});
  ASSERT_TRUE(connection);
  bool deleted = false;
  auto foreign = MakeRef<RecordingSetObserver>();
  connection->SetLocalDescription(foreign, new ForeignDescription(&deleted));
  foreign->Wait();
  EXPECT_FALSE(foreign->succeeded);
  EXPECT_FALSE(foreign->error.empty());
  EXPECT_TRUE(deleted);

  auto none = MakeRef<RecordingSetObserver>();
  connection->SetLocalDescription(none, nullptr);
  none->Wait();
  EXPECT_FALSE(none->succeeded);

  OfferAndSet(connection)->Wait();
  // A second offer set again is refused: the local description is set already.
  auto again = OfferAndSet(connection);
  again->Wait();
  EXPECT_FALSE(again->succeeded);
  EXPECT_FALSE(again->error.empty());
  m_observer->WaitForComplete();

  // After Close a description is still taken over, and no callback comes.
  connection->Close();
  deleted = false;
  auto late = MakeRef<RecordingSetObserver>();
  connection->SetLocalDescription(late, new ForeignDescription(&deleted));
  ASSERT_TRUE(m_factory->signaling_thread()->Invoke([] {}));
  EXPECT_TRUE(deleted);
  EXPECT_FALSE(late->succeeded);
  EXPECT_TRUE(late->error.empty());
}

TEST_F(GatheringTest, StunAndTurnCandidatesFromARealCoturn) {
  using kestrel::testing::CoturnServer;
  if (!CoturnServer::Available()) {
    GTEST_SKIP() << "coturn (/usr/bin/turnserver) is not installed";
  }
  CoturnServer coturn;
  ASSERT_TRUE(coturn.ok()) << coturn.error();
  const auto credentials = kestrel::testing::MakeTurnCredentials(coturn.secret(), "kestrel");
  const std::string server = coturn.host() + ":" + std::to_string(coturn.turn_port());
  auto connection = Connect(
      {{"stun:" + server, "", ""}, {"turn:" + server, credentials.username, credentials.password}});
  ASSERT_TRUE(connection);
  OfferAndSet(connection)->Wait();
  m_observer->WaitForComplete();
  EXPECT_TRUE(m_observer->all_on_signaling_thread());

  std::set<std::string> types;
  for (const auto& seen : m_observer->candidates()) {
    const cricket::Candidate& c = seen.candidate;
    types.insert(c.type());
    if (c.type() == "stun" || c.type() == "relay") {
      EXPECT_FALSE(c.related_address().IsNil()) << seen.sdp;
      EXPECT_NE(seen.sdp.find(" raddr "), std::string::npos) << seen.sdp;
    }
    if (c.type() == "relay") {
      EXPECT_EQ(c.address().ToString().rfind("127.0.0.1:", 0), 0u) << seen.sdp;
    }
  }
  EXPECT_EQ(types, (std::set<std::string>{"local", "stun", "relay"}));
  connection->Close();
}

TEST_F(GatheringTest, WrongTurnPasswordYieldsNoRelayButCompletes) {
  using kestrel::testing::CoturnServer;
  if (!CoturnServer::Available()) {
    GTEST_SKIP() << "coturn (/usr/bin/turnserver) is not installed";
  }
  CoturnServer coturn;
  ASSERT_TRUE(coturn.ok()) << coturn.error();
  const auto credentials = kestrel::testing::MakeTurnCredentials("not the secret", "kestrel");
  const std::string server = coturn.host() + ":" + std::to_string(coturn.turn_port());
  auto connection = Connect({{"turn:" + server, credentials.username, credentials.password}});
  ASSERT_TRUE(connection);
  OfferAndSet(connection)->Wait();
  m_observer->WaitForComplete();
  for (const auto& seen : m_observer->candidates()) {
    EXPECT_EQ(seen.candidate.type(), "local") << seen.sdp;
  }
}

}  // namespace
