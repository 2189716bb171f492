// The ICE candidate object that the kit hands to PeerConnectionObserver::OnICECandidate.
//
// Thread affinity: valid only during that call, on the signaling thread.
#pragma once

#include <string>

#include "platform/kit/candidate.h"

namespace webrtc {

class IceCandidateInterface {
 public:
  virtual ~IceCandidateInterface() = default;
  // The media line the candidate belongs to: "audio", index 0.
  virtual std::string sdp_mid() const = 0;
  virtual int sdp_mline_index() const = 0;
  virtual const cricket::Candidate& candidate() const = 0;
  // The SDP text "candidate:<foundation> <component> <protocol> <priority> <address> <port> typ
  // <type> [raddr <address> rport <port>]" (RFC 5245 section 15.1); false when there is none.
  virtual bool ToString(std::string* out) const = 0;
};

}  // namespace webrtc
