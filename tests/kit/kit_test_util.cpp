#include "tests/kit/kit_test_util.h"

namespace kit_test {

void Waiter::Update(const std::function<void()>& change) {
  {
    std::lock_guard lock(m_mutex);
    change();
  }
  m_changed.notify_all();
}

void Waiter::WaitFor(const std::function<bool()>& ready) {
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, ready);
}

void RecordingPeerConnectionObserver::OnIceGatheringChange(
    webrtc::PeerConnectionInterface::IceGatheringState state) {
  const bool off_thread = !m_signalingThread->IsCurrent();
  m_waiter.Update([&] {
    m_states.push_back(state);
    m_offThread |= off_thread;
  });
}

void RecordingPeerConnectionObserver::OnICECandidate(
    const webrtc::IceCandidateInterface* candidate) {
  const bool off_thread = !m_signalingThread->IsCurrent();
  CandidateSeen seen;
  if (!candidate->ToString(&seen.sdp)) {
    seen.sdp = "<no text>";
  }
  seen.candidate = candidate->candidate();
  m_waiter.Update([&] {
    m_candidates.push_back(seen);
    m_offThread |= off_thread;
  });
}

void RecordingPeerConnectionObserver::WaitForComplete() {
  m_waiter.WaitFor([this] {
    return !m_states.empty() &&
           m_states.back() == webrtc::PeerConnectionInterface::kIceGatheringComplete;
  });
}

void RecordingPeerConnectionObserver::WaitForStates(size_t count) {
  m_waiter.WaitFor([this, count] { return m_states.size() >= count; });
}

std::vector<int> RecordingPeerConnectionObserver::states() {
  std::vector<int> copy;
  m_waiter.Update([&] { copy = m_states; });
  return copy;
}

std::vector<CandidateSeen> RecordingPeerConnectionObserver::candidates() {
  std::vector<CandidateSeen> copy;
  m_waiter.Update([&] { copy = m_candidates; });
  return copy;
}

bool RecordingPeerConnectionObserver::all_on_signaling_thread() {
  bool off = false;
  m_waiter.Update([&] { off = m_offThread; });
  return !off;
}

void RecordingOfferObserver::OnSuccess(webrtc::SessionDescriptionInterface* desc) {
  const bool on_thread = signaling_thread != nullptr && signaling_thread->IsCurrent();
  std::string text;
  desc->ToString(&text);
  if (on_offer) {
    on_offer(desc);
    desc = nullptr;  // handed on
  }
  m_waiter.Update([&] {
    on_signaling_thread = on_thread;
    succeeded = true;
    sdp = text;
    offer = desc;
    m_done = true;
  });
}

void RecordingOfferObserver::OnFailure(const std::string& text) {
  const bool on_thread = signaling_thread != nullptr && signaling_thread->IsCurrent();
  m_waiter.Update([&] {
    on_signaling_thread = on_thread;
    error = text;
    m_done = true;
  });
}

void RecordingOfferObserver::Wait() {
  m_waiter.WaitFor([this] { return m_done; });
}

void RecordingSetObserver::OnSuccess() {
  m_waiter.Update([&] {
    succeeded = true;
    m_done = true;
  });
}

void RecordingSetObserver::OnFailure(const std::string& text) {
  m_waiter.Update([&] {
    error = text;
    m_done = true;
  });
}

void RecordingSetObserver::Wait() {
  m_waiter.WaitFor([this] { return m_done; });
}

}  // namespace kit_test
