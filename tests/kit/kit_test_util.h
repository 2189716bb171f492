// Observers for the kit's tests: they record what the kit reports, on which thread, and let the
// test wait for it.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kit/peer_connection.h"

namespace kit_test {

// Waits for a condition over state that kit threads change (guarded by one mutex).
class Waiter {
 public:
  void Update(const std::function<void()>& change);
  // Waits until ready() holds; no time limit of its own (the test runner bounds a hung test).
  void WaitFor(const std::function<bool()>& ready);

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
};

struct CandidateSeen {
  std::string sdp;
  cricket::Candidate candidate;
};

class RecordingPeerConnectionObserver : public webrtc::PeerConnectionObserver {
 public:
  explicit RecordingPeerConnectionObserver(talk_base::Thread* signaling_thread)
      : m_signalingThread(signaling_thread) {}

  void OnError() override {}
  void OnAddStream(webrtc::MediaStreamInterface*) override {}
  void OnRemoveStream(webrtc::MediaStreamInterface*) override {}
  void OnRenegotiationNeeded() override {}
  void OnIceGatheringChange(webrtc::PeerConnectionInterface::IceGatheringState state) override;
  void OnICECandidate(const webrtc::IceCandidateInterface* candidate) override;

  void WaitForComplete();
  void WaitForStates(size_t count);
  // Copies, taken under the lock.
  std::vector<int> states();
  std::vector<CandidateSeen> candidates();
  bool all_on_signaling_thread();

 private:
  talk_base::Thread* const m_signalingThread;
  Waiter m_waiter;
  std::vector<int> m_states;
  std::vector<CandidateSeen> m_candidates;
  bool m_offThread = false;
};

class RecordingOfferObserver : public webrtc::CreateSessionDescriptionObserver {
 public:
  ~RecordingOfferObserver() override { delete offer; }
  void OnSuccess(webrtc::SessionDescriptionInterface* desc) override;
  void OnFailure(const std::string& error) override;
  void Wait();

  talk_base::Thread* signaling_thread = nullptr;  // set by the test
  bool on_signaling_thread = false;
  bool succeeded = false;
  std::string sdp;
  std::string error;
  // The offer itself, for SetLocalDescription (the receiver owns it).
  webrtc::SessionDescriptionInterface* offer = nullptr;
  // Run on the signaling thread inside OnSuccess, when set.
  std::function<void(webrtc::SessionDescriptionInterface*)> on_offer;

 private:
  Waiter m_waiter;
  bool m_done = false;
};

class RecordingSetObserver : public webrtc::SetSessionDescriptionObserver {
 public:
  void OnSuccess() override;
  void OnFailure(const std::string& error) override;
  void Wait();

  bool succeeded = false;
  std::string error;

 private:
  Waiter m_waiter;
  bool m_done = false;
};

template <class T>
talk_base::scoped_refptr<talk_base::RefCountedObject<T>> MakeRef() {
  return new talk_base::RefCountedObject<T>();
}

}  // namespace kit_test
