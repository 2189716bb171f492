#include "kitext/create_audio_source_with_devices.h"

#include <cassert>

#include "platform/kit/audio_options.h"
#include "platform/kit/channel_manager.h"
#include "platform/kit/local_audio_source.h"

namespace webrtc {

void FactoryMessageHandler::OnMessage(talk_base::Message* msg) {
  switch (msg->message_id) {
    case kMsgCreateAudioSourceWithDevices: {
      auto* request = static_cast<AudioSourceRequest*>(msg->pdata);
      request->source = m_factory->CreateAudioSourceWithDevicesOnSignalingThread(
          request->input, request->output, request->constraints);
      break;
    }
    default:
      break;
  }
}

talk_base::scoped_refptr<AudioSourceInterface>
PeerConnectionFactoryInterface::CreateAudioSourceWithDevices(
    cricket::Device input, cricket::Device output, const MediaConstraintsInterface* constraints) {
  AudioSourceRequest request(input, output, constraints);
  FactoryMessageHandler handler(this);
  signaling_thread()->Send(&handler, kMsgCreateAudioSourceWithDevices, &request);
  talk_base::scoped_refptr<AudioSourceInterface> source = request.source;
  return source;
}

talk_base::scoped_refptr<AudioSourceInterface>
PeerConnectionFactoryInterface::CreateAudioSourceWithDevicesOnSignalingThread(
    cricket::Device input, cricket::Device output, const MediaConstraintsInterface* constraints) {
  assert(signaling_thread()->IsCurrent());
  talk_base::scoped_refptr<AudioSourceInterface> source =
      LocalAudioSource::Create(options(), constraints);
  // Only the devices change: the channel manager's options are set again as they are.
  cricket::AudioOptions audio_options;
  channel_manager()->GetAudioOptions(nullptr, nullptr, &audio_options);
  channel_manager()->SetAudioOptions(input.name, output.name, audio_options);
  return source;
}

}  // namespace webrtc
