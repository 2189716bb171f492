// The peer connection handed to the tool: carries each call over to the signaling thread, where
// its SignalingSession lives.
//
// Thread affinity: any thread; Close, AddStream, SetLocalDescription and the state query wait for
// the signaling thread, CreateOffer only queues its work there.
#pragma once

#include <memory>
#include <vector>

#include "platform/kit/ice/gatherer.h"
#include "platform/kit/peer_connection.h"
#include "platform/kit/signaling_session.h"

namespace webrtc {

class PeerConnection : public PeerConnectionInterface {
 public:
  // On the signaling thread. The connection keeps the factory (and so its threads) alive.
  static talk_base::scoped_refptr<PeerConnectionInterface> Create(
      PeerConnectionFactoryInterface* factory, std::vector<kit::ice::ServerConfig> servers,
      PeerConnectionObserver* observer);

  bool AddStream(MediaStreamInterface* stream,
                 const MediaConstraintsInterface* constraints) override;
  void CreateOffer(CreateSessionDescriptionObserver* observer,
                   const MediaConstraintsInterface* constraints) override;
  void SetLocalDescription(SetSessionDescriptionObserver* observer,
                           SessionDescriptionInterface* desc) override;
  IceGatheringState ice_gathering_state() override;
  void Close() override;

 protected:
  PeerConnection(PeerConnectionFactoryInterface* factory,
                 std::shared_ptr<SignalingSession> session);
  // Closes the session without reporting anything: the observer may be gone.
  ~PeerConnection() override;

 private:
  talk_base::Thread* signaling_thread() const { return m_factory->signaling_thread(); }

  const talk_base::scoped_refptr<PeerConnectionFactoryInterface> m_factory;
  const std::shared_ptr<SignalingSession> m_session;
};

}  // namespace webrtc
