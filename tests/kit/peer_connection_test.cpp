#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "platform/kit/peer_connection.h"
#include "platform/kit/testing_hooks.h"
#include "tests/kit/kit_test_util.h"

namespace {

using kit::testing::Failure;
using kit::testing::ScopedFailure;
using kit_test::MakeRef;
using kit_test::RecordingOfferObserver;
using kit_test::RecordingPeerConnectionObserver;

class PeerConnectionTest : public testing::Test {
 protected:
  void SetUp() override {
    m_factory = webrtc::CreatePeerConnectionFactory();
    ASSERT_TRUE(m_factory);
    m_observer = std::make_unique<RecordingPeerConnectionObserver>(signaling());
  }

  talk_base::Thread* signaling() { return m_factory->signaling_thread(); }

  talk_base::scoped_refptr<webrtc::PeerConnectionInterface> Connect(
      const webrtc::PeerConnectionInterface::IceServers& servers = {
          {"stun:127.0.0.1:3478", "", ""}}) {
    return m_factory->CreatePeerConnection(servers, &m_constraints, nullptr, m_observer.get());
  }

  // Runs the offer request to its end and returns the observer.
  talk_base::scoped_refptr<talk_base::RefCountedObject<RecordingOfferObserver>> Offer(
      webrtc::PeerConnectionInterface* connection) {
    auto observer = MakeRef<RecordingOfferObserver>();
    observer->signaling_thread = signaling();
    connection->CreateOffer(observer, nullptr);
    observer->Wait();
    return observer;
  }

  // Every task queued on the signaling thread so far has run when this returns.
  void Flush() {
    ASSERT_TRUE(signaling()->Invoke([] {}));
  }

  talk_base::scoped_refptr<webrtc::PeerConnectionFactoryInterface> m_factory;
  webrtc::FakeConstraints m_constraints;
  std::unique_ptr<RecordingPeerConnectionObserver> m_observer;
};

TEST_F(PeerConnectionTest, CreationFollowsTheServerList) {
  EXPECT_TRUE(Connect());
  EXPECT_TRUE(Connect({}));  // no server: host candidates only
  EXPECT_TRUE(Connect({{"stun:1.2.3.4:3478", "", ""}, {"turn:1.2.3.4:3478", "u", "p"}}));
  EXPECT_FALSE(Connect({{"stun:1.2.3.4:3478", "", ""}, {"turn:1.2.3.4:0", "u", "p"}}));
  EXPECT_FALSE(m_factory->CreatePeerConnection({}, nullptr, nullptr, nullptr));
  ScopedFailure failure(Failure::kPeerConnectionCreation);
  EXPECT_FALSE(Connect());
}

TEST_F(PeerConnectionTest, OfferArrivesOnTheSignalingThreadWithOneAudioLine) {
  auto connection = Connect();
  ASSERT_TRUE(connection);
  auto offer = Offer(connection);
  ASSERT_TRUE(offer->succeeded) << offer->error;
  EXPECT_TRUE(offer->on_signaling_thread);
  ASSERT_NE(offer->offer, nullptr);
  EXPECT_EQ(offer->offer->type(), "offer");

  const std::string& sdp = offer->sdp;
  EXPECT_EQ(sdp.rfind("v=0\r\no=", 0), 0u) << sdp;
  EXPECT_TRUE(std::regex_search(sdp, std::regex("\r\ns=[^\r\n]*\r\nt=0 0\r\n")));
  EXPECT_TRUE(std::regex_search(sdp, std::regex("\r\na=ice-ufrag:[A-Za-z0-9+/]{4,}\r\n")));
  EXPECT_TRUE(std::regex_search(sdp, std::regex("\r\na=ice-pwd:[A-Za-z0-9+/]{24,}\r\n")));
  EXPECT_TRUE(std::regex_search(sdp, std::regex("\r\nm=audio 1 RTP/SAVPF 111[ 0-9]*\r\n")));
  EXPECT_NE(sdp.find("\r\nc=IN IP4 0.0.0.0\r\n"), std::string::npos);
  EXPECT_NE(sdp.find("\r\na=mid:audio\r\n"), std::string::npos);
  EXPECT_NE(sdp.find("\r\na=recvonly\r\n"), std::string::npos);  // no stream was added
  const std::regex media_line("\r\nm=");
  const std::ptrdiff_t media_lines = std::distance(
      std::sregex_iterator(sdp.begin(), sdp.end(), media_line), std::sregex_iterator());
  EXPECT_EQ(media_lines, 1);
  EXPECT_EQ(sdp.substr(sdp.size() - 2), "\r\n");
}

TEST_F(PeerConnectionTest, OfferSendsAudioOnceAStreamWithATrackIsAdded) {
  auto connection = Connect();
  ASSERT_TRUE(connection);
  auto stream = m_factory->CreateLocalMediaStream("stream_x");
  stream->AddTrack(m_factory->CreateAudioTrack("audio__x", nullptr));
  EXPECT_TRUE(connection->AddStream(stream, nullptr));
  EXPECT_FALSE(connection->AddStream(stream, nullptr));  // same label again
  EXPECT_FALSE(connection->AddStream(nullptr, nullptr));
  auto offer = Offer(connection);
  ASSERT_TRUE(offer->succeeded) << offer->error;
  EXPECT_NE(offer->sdp.find("\r\na=sendrecv\r\n"), std::string::npos) << offer->sdp;
  EXPECT_TRUE(std::regex_search(offer->sdp, std::regex("a=ssrc:[0-9]+ msid:stream_x audio__x")));
}

TEST_F(PeerConnectionTest, InjectedOfferFailureReachesOnFailureOnTheSignalingThread) {
  auto connection = Connect();
  ASSERT_TRUE(connection);
  ScopedFailure failure(Failure::kCreateOffer);
  auto offer = Offer(connection);
  EXPECT_FALSE(offer->succeeded);
  EXPECT_FALSE(offer->error.empty());
  EXPECT_TRUE(offer->on_signaling_thread);
}

// The kit keeps the observer alive from the request until its callback has returned.
TEST_F(PeerConnectionTest, OfferObserverLivesUntilItsCallbackHasReturned) {
  struct Observer : RecordingOfferObserver {
    std::promise<bool>* destroyed = nullptr;
    bool called = false;
    void OnSuccess(webrtc::SessionDescriptionInterface* desc) override {
      called = true;
      delete desc;
    }
    ~Observer() override { destroyed->set_value(called); }
  };
  auto connection = Connect();
  ASSERT_TRUE(connection);
  std::promise<bool> destroyed;
  std::future<bool> called_before_destruction = destroyed.get_future();
  {
    auto observer = MakeRef<Observer>();
    observer->destroyed = &destroyed;
    connection->CreateOffer(observer, nullptr);
  }  // the test's only handle goes here
  EXPECT_TRUE(called_before_destruction.get());
}

TEST_F(PeerConnectionTest, CloseIsSynchronousIdempotentAndSilencesTheConnection) {
  auto connection = Connect();
  ASSERT_TRUE(connection);
  connection->Close();
  connection->Close();
  auto observer = MakeRef<RecordingOfferObserver>();
  connection->CreateOffer(observer, nullptr);
  Flush();
  EXPECT_FALSE(observer->succeeded);
  EXPECT_TRUE(observer->error.empty());
  EXPECT_FALSE(connection->AddStream(m_factory->CreateLocalMediaStream("s"), nullptr));
  // Gathering never started, so the close reported nothing either.
  EXPECT_TRUE(m_observer->states().empty());
  EXPECT_EQ(connection->ice_gathering_state(), webrtc::PeerConnectionInterface::kIceGatheringNew);
}

TEST_F(PeerConnectionTest, InjectedAddStreamFailureRefusesTheStream) {
  auto connection = Connect();
  ASSERT_TRUE(connection);
  ScopedFailure failure(Failure::kAddStream);
  EXPECT_FALSE(connection->AddStream(m_factory->CreateLocalMediaStream("s"), nullptr));
}

}  // namespace
