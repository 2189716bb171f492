#include "platform/kit/offer_sdp.h"

#include <sstream>

namespace webrtc {
namespace {

void AppendSessionLines(const OfferParams& params, std::ostringstream& sdp) {
  sdp << "v=0\r\n"
      << "o=- " << params.session_id << " 2 IN IP4 127.0.0.1\r\n"
      << "s=-\r\n"
      << "t=0 0\r\n"
      << "a=group:BUNDLE audio\r\n";
  if (!params.tracks.empty()) {
    sdp << "a=msid-semantic: WMS";
    for (const OfferTrack& track : params.tracks) {
      sdp << ' ' << track.stream_label;
    }
    sdp << "\r\n";
  }
}

// Port 1 and 0.0.0.0: the addresses come later, as ICE candidates.
void AppendAudioLines(const OfferParams& params, std::ostringstream& sdp) {
  sdp << "m=audio 1 RTP/SAVPF 111 0 8 126\r\n"
      << "c=IN IP4 0.0.0.0\r\n"
      << "a=rtcp:1 IN IP4 0.0.0.0\r\n"
      << "a=ice-ufrag:" << params.ice_ufrag << "\r\n"
      << "a=ice-pwd:" << params.ice_pwd << "\r\n"
      << "a=mid:audio\r\n"
      << (params.tracks.empty() ? "a=recvonly\r\n" : "a=sendrecv\r\n") << "a=rtcp-mux\r\n"
      << "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" << params.srtp_key << "\r\n"
      << "a=rtpmap:111 opus/48000/2\r\n"
      << "a=fmtp:111 minptime=10\r\n"
      << "a=rtpmap:0 PCMU/8000\r\n"
      << "a=rtpmap:8 PCMA/8000\r\n"
      << "a=rtpmap:126 telephone-event/8000\r\n"
      << "a=maxptime:60\r\n";
  for (const OfferTrack& track : params.tracks) {
    sdp << "a=ssrc:" << track.ssrc << " cname:" << params.cname << "\r\n"
        << "a=ssrc:" << track.ssrc << " msid:" << track.stream_label << ' ' << track.track_id
        << "\r\n";
  }
}

}  // namespace

std::string BuildOfferSdp(const OfferParams& params) {
  std::ostringstream sdp;
  AppendSessionLines(params, sdp);
  AppendAudioLines(params, sdp);
  return sdp.str();
}

}  // namespace webrtc
