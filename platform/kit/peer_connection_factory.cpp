#include "platform/kit/peer_connection_factory.h"

#include <cassert>

#include "platform/kit/ice_server_uri.h"
#include "platform/kit/local_media_stream.h"
#include "platform/kit/peer_connection_impl.h"
#include "platform/kit/testing_hooks.h"

namespace webrtc {

talk_base::scoped_refptr<PeerConnectionFactoryInterface> CreatePeerConnectionFactory() {
  if (kit::testing::ShouldFail(kit::testing::Failure::kFactoryCreation)) {
    return nullptr;
  }
  talk_base::scoped_refptr<PeerConnectionFactory> factory(
      new talk_base::RefCountedObject<PeerConnectionFactory>());
  if (!factory->Initialize()) {
    return nullptr;
  }
  return factory;
}

PeerConnectionFactory::PeerConnectionFactory() = default;

PeerConnectionFactory::~PeerConnectionFactory() {
  m_signalingThread.Invoke([this] { m_channelManager.reset(); });
  m_signalingThread.Stop();
  m_workerThread.Stop();
}

bool PeerConnectionFactory::Initialize() {
  if (!m_signalingThread.Start() || !m_workerThread.Start()) {
    return false;
  }
  bool initialized = false;
  m_signalingThread.Invoke([&] {
    m_channelManager = std::make_unique<cricket::ChannelManager>(&m_workerThread);
    // Without a usable ALSA only the default devices can be chosen; the tool sends no media,
    // so that is no reason to refuse the factory.
    m_channelManager->Init();
    initialized = true;
  });
  return initialized;
}

cricket::ChannelManager* PeerConnectionFactory::channel_manager() {
  assert(m_signalingThread.IsCurrent());
  return m_channelManager.get();
}

talk_base::scoped_refptr<PeerConnectionInterface> PeerConnectionFactory::CreatePeerConnection(
    const PeerConnectionInterface::IceServers& servers,
    const MediaConstraintsInterface* /*constraints*/,
    DTLSIdentityServiceInterface* dtls_identity_service, PeerConnectionObserver* observer) {
  if (dtls_identity_service != nullptr || observer == nullptr ||
      kit::testing::ShouldFail(kit::testing::Failure::kPeerConnectionCreation)) {
    return nullptr;
  }
  talk_base::scoped_refptr<PeerConnectionInterface> connection;
  m_signalingThread.Invoke(
      [&] { connection = CreatePeerConnectionOnSignalingThread(servers, observer); });
  return connection;
}

talk_base::scoped_refptr<PeerConnectionInterface>
PeerConnectionFactory::CreatePeerConnectionOnSignalingThread(
    const PeerConnectionInterface::IceServers& servers, PeerConnectionObserver* observer) {
  std::optional<std::vector<kit::ice::ServerConfig>> configs = ParseIceServers(servers);
  if (!configs) {
    return nullptr;
  }
  return PeerConnection::Create(this, std::move(*configs), observer);
}

talk_base::scoped_refptr<MediaStreamInterface> PeerConnectionFactory::CreateLocalMediaStream(
    const std::string& label) {
  return LocalMediaStream::Create(label, &m_signalingThread);
}

talk_base::scoped_refptr<AudioTrackInterface> PeerConnectionFactory::CreateAudioTrack(
    const std::string& label, AudioSourceInterface* source) {
  return LocalAudioTrack::Create(label, source);
}

}  // namespace webrtc
