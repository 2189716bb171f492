#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/kit/peer_connection.h"
#include "platform/kit/testing_hooks.h"

namespace {

using kit::testing::Failure;
using kit::testing::ScopedFailure;

TEST(FactoryTest, CreationStartsTheSignalingAndWorkerThreads) {
  talk_base::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory =
      webrtc::CreatePeerConnectionFactory();
  ASSERT_TRUE(factory);
  talk_base::Thread* signaling = factory->signaling_thread();
  talk_base::Thread* worker = factory->worker_thread();
  ASSERT_NE(signaling, worker);
  std::thread::id signaling_id, worker_id;
  ASSERT_TRUE(signaling->Invoke([&] { signaling_id = std::this_thread::get_id(); }));
  ASSERT_TRUE(worker->Invoke([&] { worker_id = std::this_thread::get_id(); }));
  EXPECT_NE(signaling_id, worker_id);
  EXPECT_NE(signaling_id, std::this_thread::get_id());
  EXPECT_NE(worker_id, std::this_thread::get_id());
  // The channel manager was made on the signaling thread.
  bool has_channel_manager = false;
  signaling->Invoke([&] { has_channel_manager = factory->channel_manager() != nullptr; });
  EXPECT_TRUE(has_channel_manager);
}

TEST(FactoryTest, InjectedFailureYieldsNull) {
  ScopedFailure failure(Failure::kFactoryCreation);
  EXPECT_FALSE(webrtc::CreatePeerConnectionFactory());
}

// The last reference may go on the factory's own signaling thread (a connection released there
// holds one); the factory must then stop its threads without waiting for itself.
TEST(FactoryTest, LastReleaseOnItsOwnSignalingThreadDoesNotHang) {
  talk_base::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory =
      webrtc::CreatePeerConnectionFactory();
  ASSERT_TRUE(factory);
  talk_base::Thread* signaling = factory->signaling_thread();
  std::promise<void> released;
  webrtc::PeerConnectionFactoryInterface* raw = factory.release();
  ASSERT_TRUE(signaling->Post([raw, &released] {
    raw->Release();
    released.set_value();
  }));
  released.get_future().wait();
}

TEST(FactoryTest, LocalStreamAndTrackCarryTheirLabels) {
  auto factory = webrtc::CreatePeerConnectionFactory();
  ASSERT_TRUE(factory);
  auto stream = factory->CreateLocalMediaStream("stream_abc");
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->label(), "stream_abc");
  auto track = factory->CreateAudioTrack("audio__abc", nullptr);
  ASSERT_TRUE(track);
  EXPECT_EQ(track->id(), "audio__abc");
  EXPECT_EQ(track->kind(), "audio");
  EXPECT_TRUE(stream->AddTrack(track));
  EXPECT_FALSE(stream->AddTrack(track));  // already in the stream
  EXPECT_FALSE(stream->AddTrack(nullptr));
  ASSERT_EQ(stream->GetAudioTracks().size(), 1u);
}

}  // namespace
