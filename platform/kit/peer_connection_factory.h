// The kit's peer-connection factory: owns the signaling and worker threads and the channel
// manager, and makes peer connections and local media.
//
// Thread affinity: any thread; work that needs the signaling thread is invoked there. The channel
// manager is made, used and destroyed on the signaling thread.
#pragma once

#include <memory>
#include <string>

#include "platform/kit/channel_manager.h"
#include "platform/kit/peer_connection.h"
#include "platform/kit/thread.h"

namespace webrtc {

class PeerConnectionFactory : public PeerConnectionFactoryInterface {
 public:
  // Starts both threads and initialises the factory on the signaling thread.
  bool Initialize();

  talk_base::scoped_refptr<PeerConnectionInterface> CreatePeerConnection(
      const PeerConnectionInterface::IceServers& servers,
      const MediaConstraintsInterface* constraints,
      DTLSIdentityServiceInterface* dtls_identity_service,
      PeerConnectionObserver* observer) override;
  talk_base::scoped_refptr<MediaStreamInterface> CreateLocalMediaStream(
      const std::string& label) override;
  talk_base::scoped_refptr<AudioTrackInterface> CreateAudioTrack(
      const std::string& label, AudioSourceInterface* source) override;

  talk_base::Thread* signaling_thread() override { return &m_signalingThread; }
  talk_base::Thread* worker_thread() override { return &m_workerThread; }
  const Options& options() const override { return m_options; }
  cricket::ChannelManager* channel_manager() override;

 protected:
  PeerConnectionFactory();
  // Destroys the channel manager on the signaling thread, then stops both threads.
  ~PeerConnectionFactory() override;

 private:
  talk_base::scoped_refptr<PeerConnectionInterface> CreatePeerConnectionOnSignalingThread(
      const PeerConnectionInterface::IceServers& servers, PeerConnectionObserver* observer);

  talk_base::Thread m_signalingThread{"kit signaling"};
  talk_base::Thread m_workerThread{"kit worker"};
  Options m_options;
  std::unique_ptr<cricket::ChannelManager> m_channelManager;  // signaling thread
};

}  // namespace webrtc
