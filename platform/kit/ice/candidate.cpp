#include "platform/kit/ice/candidate.h"

#include "platform/kit/ice/stun_crypto.h"

namespace kit::ice {

uint32_t CandidatePriority(uint32_t type_preference, uint32_t local_preference, int component) {
  const uint32_t comp = component < 1     ? 1u
                        : component > 256 ? 256u
                                          : static_cast<uint32_t>(component);
  return ((type_preference & 0x7Fu) << 24) + ((local_preference & 0xFFFFu) << 8) + (256u - comp);
}

uint32_t TypePreference(std::string_view type) {
  if (type == kLocalType) {
    return kHostTypePreference;
  }
  if (type == kStunType) {
    return kSrflxTypePreference;
  }
  return kRelayTypePreference;
}

std::string_view SdpType(std::string_view type) {
  if (type == kLocalType) {
    return "host";
  }
  if (type == kStunType) {
    return "srflx";
  }
  return "relay";
}

std::string CandidateFoundation(std::string_view type, const SocketAddress& base,
                                const SocketAddress& server, std::string_view protocol) {
  std::string key;
  key.append(type).append("|").append(base.IpText()).append("|").append(server.IpText());
  key.append("|").append(protocol);
  return std::to_string(Crc32({reinterpret_cast<const uint8_t*>(key.data()), key.size()}));
}

std::string CandidateSdp(const Candidate& c) {
  std::string s = "candidate:" + c.foundation + " " + std::to_string(c.component) + " " +
                  c.protocol + " " + std::to_string(c.priority) + " " + c.address.IpText() + " " +
                  std::to_string(c.address.port()) + " typ " + std::string(SdpType(c.type));
  if (c.type != kLocalType && !c.related_address.empty()) {
    s += " raddr " + c.related_address.IpText() + " rport " +
         std::to_string(c.related_address.port());
  }
  return s;
}

}  // namespace kit::ice
