#include "platform/kit/signaling_session.h"

#include <cassert>
#include <new>

#include "platform/kit/local_ice_candidate.h"
#include "platform/kit/local_session_description.h"
#include "platform/kit/offer_sdp.h"
#include "platform/kit/random.h"
#include "platform/kit/software_name.h"
#include "platform/kit/testing_hooks.h"

namespace webrtc {
namespace {

// RFC 5245 15.4: ice-ufrag 4 to 256 ice-chars, ice-pwd 22 to 256.
constexpr size_t kIceUfragLength = 16;
constexpr size_t kIcePwdLength = 24;
// RFC 4568 6.1: AES_CM_128_HMAC_SHA1_80 takes 30 bytes of key and salt, 40 base64 characters.
constexpr size_t kSrtpKeyLength = 40;
constexpr size_t kCnameLength = 16;

}  // namespace

SignalingSession::SignalingSession(talk_base::Thread* signaling_thread,
                                   std::vector<kit::ice::ServerConfig> servers,
                                   PeerConnectionObserver* observer)
    : m_signalingThread(signaling_thread), m_servers(std::move(servers)), m_observer(observer) {}

SignalingSession::~SignalingSession() {
  if (m_gatherer) {
    m_gatherer->Close();
  }
}

bool SignalingSession::AddStream(MediaStreamInterface* stream) {
  assert(m_signalingThread->IsCurrent());
  if (m_closed || stream == nullptr) {
    return false;
  }
  for (const auto& held : m_streams) {
    if (held->label() == stream->label()) {
      return false;
    }
  }
  m_streams.emplace_back(stream);
  return true;
}

void SignalingSession::CreateOffer(
    const talk_base::scoped_refptr<CreateSessionDescriptionObserver>& observer) {
  assert(m_signalingThread->IsCurrent());
  // The event holds the observer's reference until its callback has returned.
  Deliver([this, observer] { MakeOffer(observer.get()); });
}

void SignalingSession::MakeOffer(CreateSessionDescriptionObserver* observer) {
  if (kit::testing::ShouldFail(kit::testing::Failure::kCreateOffer)) {
    observer->OnFailure("CreateOffer failed: the offer could not be made");
    return;
  }
  if (!EnsureOfferSecrets()) {
    observer->OnFailure("CreateOffer failed: no random source for the ICE credentials");
    return;
  }
  OfferParams params{m_sessionId, m_iceUfrag, m_icePwd, m_srtpKey, m_cname, {}};
  for (const auto& stream : m_streams) {
    for (const auto& track : stream->GetAudioTracks()) {
      params.tracks.push_back({stream->label(), track->id(), talk_base::CreateRandomNonZeroId()});
    }
  }
  observer->OnSuccess(new LocalSessionDescription(SessionDescriptionInterface::kOffer,
                                                  BuildOfferSdp(params), m_iceUfrag));
}

// The credentials stay the same for every offer of the connection (no ICE restart).
bool SignalingSession::EnsureOfferSecrets() {
  if (!m_iceUfrag.empty()) {
    return true;
  }
  std::string ufrag, pwd, key, cname;
  if (!talk_base::CreateRandomString(kIceUfragLength, &ufrag) ||
      !talk_base::CreateRandomString(kIcePwdLength, &pwd) ||
      !talk_base::CreateRandomString(kSrtpKeyLength, &key) ||
      !talk_base::CreateRandomString(kCnameLength, &cname)) {
    return false;
  }
  m_iceUfrag = ufrag;
  m_icePwd = pwd;
  m_srtpKey = key;
  m_cname = cname;
  // A positive 63-bit number (RFC 4566 5.2 asks only for a numeric string).
  m_sessionId = (uint64_t{talk_base::CreateRandomId()} << 31) ^ talk_base::CreateRandomId();
  return true;
}

void SignalingSession::SetLocalDescription(
    const talk_base::scoped_refptr<SetSessionDescriptionObserver>& observer,
    std::unique_ptr<SessionDescriptionInterface> desc) {
  assert(m_signalingThread->IsCurrent());
  if (m_closed) {
    return;
  }
  const std::string error = CheckLocalDescription(desc.get());
  if (!error.empty()) {
    PostEvent([observer, error] {
      if (observer) {
        observer->OnFailure(error);
      }
    });
    return;
  }
  m_localDescription = std::move(desc);
  PostEvent([observer] {
    if (observer) {
      observer->OnSuccess();
    }
  });
  // Without gathering no candidate and no "complete" would ever come: the failure is reported
  // to the same observer, so that the run ends and says why.
  const std::string failure = StartGathering();
  if (!failure.empty()) {
    PostEvent([observer, failure] {
      if (observer) {
        observer->OnFailure("SetLocalDescription failed: ICE gathering could not start: " +
                            failure);
      }
    });
  }
}

std::string SignalingSession::CheckLocalDescription(const SessionDescriptionInterface* desc) const {
  if (desc == nullptr) {
    return "SetLocalDescription failed: no session description";
  }
  const auto* local = dynamic_cast<const LocalSessionDescription*>(desc);
  if (local == nullptr || local->type() != SessionDescriptionInterface::kOffer ||
      local->ice_ufrag() != m_iceUfrag) {
    return "SetLocalDescription failed: the description is not an offer of this connection";
  }
  if (m_localDescription) {
    return "SetLocalDescription failed: the local description is already set";
  }
  return {};
}

std::string SignalingSession::StartGathering() {
  try {
    kit::ice::Settings settings = kit::testing::GathererSettings();
    settings.software = kit::SoftwareName();
    m_gatherer = std::make_unique<kit::ice::Gatherer>(settings);
  } catch (const std::bad_alloc&) {
    return "out of memory";
  }
  // The gatherer calls on its worker thread; its events travel to this thread as tasks, in order.
  std::weak_ptr<SignalingSession> weak = weak_from_this();
  talk_base::Thread* thread = m_signalingThread;
  auto toSignalingThread = [weak, thread](auto handler) {
    return [weak, thread, handler](const auto& event) {
      thread->Post([weak, handler, event] {
        if (auto self = weak.lock()) {
          self->Deliver([self = self.get(), handler, event] { (self->*handler)(event); });
        }
      });
    };
  };
  kit::ice::GathererCallbacks callbacks;
  callbacks.on_state = toSignalingThread(&SignalingSession::OnGatheringState);
  callbacks.on_candidate = toSignalingThread(&SignalingSession::OnCandidate);
  callbacks.on_outcome = toSignalingThread(&SignalingSession::OnOutcome);
  if (m_gatherer->Start(m_servers, std::move(callbacks))) {
    return {};
  }
  return m_gatherer->start_error();
}

void SignalingSession::OnGatheringState(kit::ice::GatheringState state) {
  if (state == kit::ice::GatheringState::kGathering &&
      m_gatheringState == PeerConnectionInterface::kIceGatheringNew) {
    m_gatheringState = PeerConnectionInterface::kIceGatheringGathering;
    m_observer->OnIceGatheringChange(m_gatheringState);
  } else if (state == kit::ice::GatheringState::kComplete &&
             m_gatheringState != PeerConnectionInterface::kIceGatheringComplete) {
    m_gatheringState = PeerConnectionInterface::kIceGatheringComplete;
    m_observer->OnIceGatheringChange(m_gatheringState);
  }
}

void SignalingSession::OnCandidate(const kit::ice::Candidate& candidate) {
  const LocalIceCandidate ice_candidate(candidate);
  m_observer->OnICECandidate(&ice_candidate);
}

void SignalingSession::OnOutcome(const kit::ice::ServerOutcome& outcome) {
  m_observer->OnIceServerOutcome(outcome);
}

PeerConnectionInterface::IceGatheringState SignalingSession::gathering_state() const {
  assert(m_signalingThread->IsCurrent());
  return m_gatheringState;
}

void SignalingSession::Close(bool report) {
  assert(m_signalingThread->IsCurrent());
  if (m_closed) {
    return;
  }
  m_closed = true;
  m_pending.clear();
  if (!m_gatherer) {
    return;
  }
  m_gatherer->Close();
  if (report && m_gatheringState != PeerConnectionInterface::kIceGatheringComplete) {
    m_gatheringState = PeerConnectionInterface::kIceGatheringComplete;
    m_observer->OnIceGatheringChange(m_gatheringState);
  }
}

void SignalingSession::Deliver(Event event) {
  assert(m_signalingThread->IsCurrent());
  if (m_closed) {
    return;
  }
  m_pending.push_back(std::move(event));
  if (m_delivering) {
    return;
  }
  m_delivering = true;
  std::shared_ptr<SignalingSession> keep_alive = shared_from_this();
  while (!m_closed && !m_pending.empty()) {
    Event next = std::move(m_pending.front());
    m_pending.pop_front();
    next();
  }
  m_delivering = false;
}

void SignalingSession::PostEvent(Event event) {
  std::weak_ptr<SignalingSession> weak = weak_from_this();
  m_signalingThread->Post([weak, event = std::move(event)] {
    if (auto self = weak.lock()) {
      self->Deliver(event);
    }
  });
}

}  // namespace webrtc
