#include <gtest/gtest.h>

#include <memory>

#include "kitext/create_audio_source_with_devices.h"
#include "platform/kit/channel_manager.h"
#include "platform/kit/device_manager.h"
#include "platform/kit/peer_connection.h"
#include "platform/kit/testing_hooks.h"

namespace {

using kit::testing::Failure;
using kit::testing::ScopedFailure;

std::unique_ptr<cricket::DeviceManagerInterface> NewDeviceManager() {
  return std::unique_ptr<cricket::DeviceManagerInterface>(cricket::DeviceManagerFactory::Create());
}

TEST(DeviceManagerTest, ListsTheAlsaDevicesOrSaysItCannot) {
  auto manager = NewDeviceManager();
  std::vector<cricket::Device> inputs, outputs;
  if (!manager->Init()) {
    EXPECT_FALSE(manager->GetAudioInputDevices(&inputs));
    GTEST_SKIP() << "ALSA cannot list devices here (no configuration)";
  }
  EXPECT_TRUE(manager->GetAudioInputDevices(&inputs));  // an empty list is a success
  EXPECT_TRUE(manager->GetAudioOutputDevices(&outputs));
  for (const auto& device : inputs) {
    EXPECT_FALSE(device.name.empty());
  }
  for (const auto& device : outputs) {
    EXPECT_FALSE(device.name.empty());
  }
}

TEST(DeviceManagerTest, InjectedFailuresAreReported) {
  {
    ScopedFailure failure(Failure::kDeviceManagerInit);
    EXPECT_FALSE(NewDeviceManager()->Init());
  }
  auto manager = NewDeviceManager();
  if (!manager->Init()) {
    GTEST_SKIP() << "ALSA cannot list devices here (no configuration)";
  }
  std::vector<cricket::Device> devices;
  {
    ScopedFailure failure(Failure::kAudioInputDevices);
    EXPECT_FALSE(manager->GetAudioInputDevices(&devices));
    EXPECT_TRUE(manager->GetAudioOutputDevices(&devices));
  }
  ScopedFailure failure(Failure::kAudioOutputDevices);
  EXPECT_FALSE(manager->GetAudioOutputDevices(&devices));
}

class AudioSourceTest : public testing::Test {
 protected:
  void SetUp() override {
    m_factory = webrtc::CreatePeerConnectionFactory();
    ASSERT_TRUE(m_factory);
  }

  // The channel manager's current device names, read on the signaling thread.
  std::pair<std::string, std::string> DeviceNames() {
    std::pair<std::string, std::string> names;
    m_factory->signaling_thread()->Invoke([&] {
      m_factory->channel_manager()->GetAudioOptions(&names.first, &names.second, nullptr);
    });
    return names;
  }

  talk_base::scoped_refptr<webrtc::PeerConnectionFactoryInterface> m_factory;
};

// The tool's own request: default devices, the four processing switches off.
TEST_F(AudioSourceTest, DefaultDevicesYieldASourceWithTheConstraintsOptions) {
  webrtc::FakeConstraints constraints;
  for (const char* key : {"googEchoCancellation", "googAutoGainControl", "googNoiseSuppression",
                          "googHighpassFilter"}) {
    constraints.AddMandatory(key, "false");
  }
  auto source = m_factory->CreateAudioSourceWithDevices({}, {}, &constraints);
  ASSERT_TRUE(source);
  const cricket::AudioOptions& options = source->options();
  EXPECT_EQ(options.echo_cancellation, false);
  EXPECT_EQ(options.auto_gain_control, false);
  EXPECT_EQ(options.noise_suppression, false);
  EXPECT_EQ(options.highpass_filter, false);
  // The handle holds the only reference.
  EXPECT_EQ(source->AddRef(), 2);
  EXPECT_EQ(source->Release(), 1);
  EXPECT_EQ(DeviceNames(), std::make_pair(std::string(), std::string()));
}

TEST_F(AudioSourceTest, NullConstraintsKeepTheDefaults) {
  auto source = m_factory->CreateAudioSourceWithDevices({}, {}, nullptr);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->options(), cricket::AudioOptions());
}

// A name that matches no device fails the selection: the earlier choice stays, and the source is
// made all the same.
TEST_F(AudioSourceTest, UnknownDeviceNameKeepsTheEarlierChoice) {
  auto manager = NewDeviceManager();
  std::vector<cricket::Device> outputs;
  if (!manager->Init() || !manager->GetAudioOutputDevices(&outputs) || outputs.empty()) {
    GTEST_SKIP() << "no ALSA playout device listed here";
  }
  const std::string known = outputs.front().name;
  ASSERT_TRUE(m_factory->CreateAudioSourceWithDevices({}, {known, "other id"}, nullptr));
  EXPECT_EQ(DeviceNames(), std::make_pair(std::string(), known));

  auto source = m_factory->CreateAudioSourceWithDevices({"no such device", ""}, {}, nullptr);
  EXPECT_TRUE(source);
  EXPECT_EQ(DeviceNames(), std::make_pair(std::string(), known));
}

// Called on the signaling thread itself, the work runs at once on the caller's stack.
TEST_F(AudioSourceTest, RunsInlineOnTheSignalingThread) {
  talk_base::scoped_refptr<webrtc::AudioSourceInterface> source;
  ASSERT_TRUE(m_factory->signaling_thread()->Invoke(
      [&] { source = m_factory->CreateAudioSourceWithDevices({}, {}, nullptr); }));
  EXPECT_TRUE(source);
}

TEST_F(AudioSourceTest, TrackHoldsItsSource) {
  auto source = m_factory->CreateAudioSourceWithDevices({}, {}, nullptr);
  ASSERT_TRUE(source);
  auto track = m_factory->CreateAudioTrack("audio__x", source);
  EXPECT_EQ(track->GetSource(), source.get());
  EXPECT_EQ(source->AddRef(), 3);  // the test's handle, the track's and this one
  source->Release();
}

}  // namespace
