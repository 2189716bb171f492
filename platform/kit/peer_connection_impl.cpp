#include "platform/kit/peer_connection_impl.h"

#include <cassert>

#include "platform/kit/testing_hooks.h"

namespace webrtc {

talk_base::scoped_refptr<PeerConnectionInterface> PeerConnection::Create(
    PeerConnectionFactoryInterface* factory, std::vector<kit::ice::ServerConfig> servers,
    PeerConnectionObserver* observer) {
  assert(factory->signaling_thread()->IsCurrent());
  auto session =
      std::make_shared<SignalingSession>(factory->signaling_thread(), std::move(servers), observer);
  return new talk_base::RefCountedObject<PeerConnection>(factory, std::move(session));
}

PeerConnection::PeerConnection(PeerConnectionFactoryInterface* factory,
                               std::shared_ptr<SignalingSession> session)
    : m_factory(factory), m_session(std::move(session)) {}

PeerConnection::~PeerConnection() {
  signaling_thread()->Invoke([this] { m_session->Close(false); });
}

bool PeerConnection::AddStream(MediaStreamInterface* stream,
                               const MediaConstraintsInterface* /*constraints*/) {
  if (kit::testing::ShouldFail(kit::testing::Failure::kAddStream)) {
    return false;
  }
  bool added = false;
  signaling_thread()->Invoke([&] { added = m_session->AddStream(stream); });
  return added;
}

void PeerConnection::CreateOffer(CreateSessionDescriptionObserver* observer,
                                 const MediaConstraintsInterface* /*constraints*/) {
  if (observer == nullptr) {
    return;
  }
  // The task holds a reference to the observer until its callback has returned (or the task is
  // dropped because the thread stops).
  talk_base::scoped_refptr<CreateSessionDescriptionObserver> held(observer);
  std::shared_ptr<SignalingSession> session = m_session;
  signaling_thread()->Post([session, held] { session->CreateOffer(held); });
}

void PeerConnection::SetLocalDescription(SetSessionDescriptionObserver* observer,
                                         SessionDescriptionInterface* desc) {
  std::unique_ptr<SessionDescriptionInterface> owned(desc);
  talk_base::scoped_refptr<SetSessionDescriptionObserver> held(observer);
  signaling_thread()->Invoke([&] { m_session->SetLocalDescription(held, std::move(owned)); });
}

PeerConnectionInterface::IceGatheringState PeerConnection::ice_gathering_state() {
  IceGatheringState state = kIceGatheringNew;
  signaling_thread()->Invoke([&] { state = m_session->gathering_state(); });
  return state;
}

void PeerConnection::Close() {
  signaling_thread()->Invoke([this] { m_session->Close(true); });
}

}  // namespace webrtc
