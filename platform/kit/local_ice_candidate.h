// The ICE candidate object handed to the observer for each gathered candidate.
//
// Thread affinity: none; it never changes after creation.
#pragma once

#include <string>

#include "platform/kit/ice/candidate.h"
#include "platform/kit/ice_candidate.h"

namespace webrtc {

class LocalIceCandidate : public IceCandidateInterface {
 public:
  explicit LocalIceCandidate(const kit::ice::Candidate& gathered);

  std::string sdp_mid() const override { return "audio"; }
  int sdp_mline_index() const override { return 0; }
  const cricket::Candidate& candidate() const override { return m_candidate; }
  bool ToString(std::string* out) const override;

 private:
  cricket::Candidate m_candidate;
  std::string m_sdp;
};

}  // namespace webrtc
