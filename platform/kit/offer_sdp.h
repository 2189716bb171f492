// The SDP text of the kit's offer: one audio media line (RFC 4566, RFC 5245 15.4 ICE attributes,
// RFC 4568 SDES keying for RTP/SAVPF).
//
// Thread affinity: none (pure function).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace webrtc {

struct OfferTrack {
  std::string stream_label;
  std::string track_id;
  uint32_t ssrc = 0;
};

struct OfferParams {
  uint64_t session_id = 0;
  std::string ice_ufrag;  // at least 4 ice-chars (RFC 5245 15.4)
  std::string ice_pwd;    // at least 22 ice-chars
  std::string srtp_key;   // 40 base64 characters: 30 bytes of key and salt (RFC 4568 6.1)
  std::string cname;
  // The local audio tracks to send; none: the offer only asks to receive audio.
  std::vector<OfferTrack> tracks;
};

// Lines ended by CRLF.
std::string BuildOfferSdp(const OfferParams& params);

}  // namespace webrtc
