// An ICE candidate object as the kit hands it to the connection observer, with the component and
// SDP text a test chooses (no text: the kit has none for it).
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "platform/kit/ice_candidate.h"

namespace harness {

class FakeCandidate : public webrtc::IceCandidateInterface {
 public:
  FakeCandidate(int component, std::optional<std::string> sdp) : m_sdp(std::move(sdp)) {
    m_candidate.set_component(component);
    m_candidate.set_type("local");
    m_candidate.set_protocol("udp");
  }
  std::string sdp_mid() const override { return "audio"; }
  int sdp_mline_index() const override { return 0; }
  const cricket::Candidate& candidate() const override { return m_candidate; }
  bool ToString(std::string* out) const override {
    if (m_sdp) {
      *out = *m_sdp;
    }
    return m_sdp.has_value();
  }

 private:
  cricket::Candidate m_candidate;
  std::optional<std::string> m_sdp;
};

}  // namespace harness
