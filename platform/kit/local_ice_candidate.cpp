#include "platform/kit/local_ice_candidate.h"

namespace webrtc {
namespace {

talk_base::SocketAddress ToKitAddress(const kit::ice::SocketAddress& address) {
  return address.empty() ? talk_base::SocketAddress() : talk_base::SocketAddress(address);
}

}  // namespace

LocalIceCandidate::LocalIceCandidate(const kit::ice::Candidate& gathered) : m_sdp(gathered.sdp) {
  m_candidate.set_component(gathered.component);
  m_candidate.set_type(gathered.type);
  m_candidate.set_protocol(gathered.protocol);
  m_candidate.set_address(ToKitAddress(gathered.address));
  m_candidate.set_related_address(ToKitAddress(gathered.related_address));
  m_candidate.set_network_name(gathered.network_name);
  m_candidate.set_foundation(gathered.foundation);
  m_candidate.set_priority(gathered.priority);
}

bool LocalIceCandidate::ToString(std::string* out) const {
  *out = m_sdp;
  return !m_sdp.empty();
}

}  // namespace webrtc
