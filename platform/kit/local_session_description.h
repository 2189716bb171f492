// A session description that the kit made: its type, SDP text and ICE credentials.
//
// Thread affinity: none; it never changes after creation.
#pragma once

#include <string>

#include "platform/kit/session_description.h"

namespace webrtc {

class LocalSessionDescription : public SessionDescriptionInterface {
 public:
  LocalSessionDescription(std::string type, std::string sdp, std::string ice_ufrag)
      : m_type(std::move(type)), m_sdp(std::move(sdp)), m_iceUfrag(std::move(ice_ufrag)) {}

  std::string type() const override { return m_type; }
  bool ToString(std::string* out) const override {
    *out = m_sdp;
    return true;
  }
  const std::string& ice_ufrag() const { return m_iceUfrag; }

 private:
  const std::string m_type;
  const std::string m_sdp;
  const std::string m_iceUfrag;
};

}  // namespace webrtc
