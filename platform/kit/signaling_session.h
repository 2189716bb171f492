// The state of one peer connection, kept on the signaling thread: added streams, the offer's ICE
// credentials, the local description, the gatherer and the delivery of events to the observers.
//
// Thread affinity: every member function runs on the signaling thread (asserted). Events come
// from other threads only as tasks posted to that thread.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/kit/ice/gatherer.h"
#include "platform/kit/peer_connection.h"

namespace webrtc {

class SignalingSession : public std::enable_shared_from_this<SignalingSession> {
 public:
  SignalingSession(talk_base::Thread* signaling_thread, std::vector<kit::ice::ServerConfig> servers,
                   PeerConnectionObserver* observer);
  ~SignalingSession();
  SignalingSession(const SignalingSession&) = delete;
  SignalingSession& operator=(const SignalingSession&) = delete;

  bool AddStream(MediaStreamInterface* stream);
  // Makes the offer and hands it to observer, unless the session is closed by then.
  void CreateOffer(const talk_base::scoped_refptr<CreateSessionDescriptionObserver>& observer);
  void SetLocalDescription(const talk_base::scoped_refptr<SetSessionDescriptionObserver>& observer,
                           std::unique_ptr<SessionDescriptionInterface> desc);
  PeerConnectionInterface::IceGatheringState gathering_state() const;
  // Stops the gatherer and drops every pending event. With report, a gathering that has started
  // and not completed is reported complete, once. Idempotent.
  void Close(bool report);

 private:
  using Event = std::function<void()>;

  // Runs event now, or after the observer callback that is running returns: one callback at a
  // time, in order, even when a callback waits for another thread and serves this one meanwhile.
  void Deliver(Event event);
  // Delivers event later, from this thread's inbox.
  void PostEvent(Event event);
  void MakeOffer(CreateSessionDescriptionObserver* observer);
  bool EnsureOfferSecrets();
  std::string CheckLocalDescription(const SessionDescriptionInterface* desc) const;
  // Starts the gatherer; returns why it could not start, empty when it did.
  std::string StartGathering();
  void OnGatheringState(kit::ice::GatheringState state);
  void OnCandidate(const kit::ice::Candidate& candidate);
  void OnOutcome(const kit::ice::ServerOutcome& outcome);

  talk_base::Thread* const m_signalingThread;
  const std::vector<kit::ice::ServerConfig> m_servers;
  PeerConnectionObserver* const m_observer;

  std::vector<talk_base::scoped_refptr<MediaStreamInterface>> m_streams;
  std::string m_iceUfrag;
  std::string m_icePwd;
  std::string m_srtpKey;
  std::string m_cname;
  uint64_t m_sessionId = 0;
  std::unique_ptr<SessionDescriptionInterface> m_localDescription;
  std::unique_ptr<kit::ice::Gatherer> m_gatherer;
  PeerConnectionInterface::IceGatheringState m_gatheringState =
      PeerConnectionInterface::kIceGatheringNew;
  bool m_closed = false;
  bool m_delivering = false;
  std::deque<Event> m_pending;
};

}  // namespace webrtc
