// The factory's audio-source creation with chosen recording and playout devices: the parameter
// block that travels to the signaling thread and the factory's handler of that message.
// PeerConnectionFactoryInterface::CreateAudioSourceWithDevices and
// CreateAudioSourceWithDevicesOnSignalingThread are defined in the .cpp.
#pragma once

#include <cstdint>

#include "platform/kit/device_manager.h"
#include "platform/kit/media_constraints.h"
#include "platform/kit/media_stream.h"
#include "platform/kit/peer_connection.h"
#include "platform/kit/ref_count.h"
#include "platform/kit/thread.h"

namespace webrtc {

// The factory's message id for creating an audio source on its signaling thread.
constexpr uint32_t kMsgCreateAudioSourceWithDevices = 4;

// Lives on the caller's stack for one call; the signaling thread uses it only while the caller
// waits.
struct AudioSourceRequest : public talk_base::MessageData {
  AudioSourceRequest(const cricket::Device& input, const cricket::Device& output,
                     const MediaConstraintsInterface* constraints)
      : input(input), output(output), constraints(constraints) {}

  cricket::Device input;
  cricket::Device output;
  const MediaConstraintsInterface* constraints;           // borrowed; may be null
  talk_base::scoped_refptr<AudioSourceInterface> source;  // set on the signaling thread
};

// The factory's handler of its numbered messages on the signaling thread.
class FactoryMessageHandler : public talk_base::MessageHandler {
 public:
  explicit FactoryMessageHandler(PeerConnectionFactoryInterface* factory) : m_factory(factory) {}
  void OnMessage(talk_base::Message* msg) override;

 private:
  PeerConnectionFactoryInterface* const m_factory;
};

}  // namespace webrtc
