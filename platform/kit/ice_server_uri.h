// Reads the ICE server entries of a peer connection into the gatherer's server list.
//
// Thread affinity: none (pure functions).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kit/ice/gatherer.h"
#include "platform/kit/peer_connection.h"

namespace webrtc {

// RFC 5389 9 and RFC 5766 6: the default port of STUN and TURN over UDP and TCP.
inline constexpr uint16_t kDefaultStunPort = 3478;

// "stun:host[:port]" or "turn:host[:port][?transport=udp|tcp]" (scheme in any case); host is a
// name, an IPv4 address or an IPv6 address in brackets. A TURN URI without a port before its
// query may carry it after the query ("turn:host?transport=tcp:3478"). Nullopt when the URI
// cannot be read: an other scheme, an empty or malformed host, a port that is not 1 to 65535, or
// any other query; *reason (when given) then says which.
std::optional<kit::ice::ServerConfig> ParseIceServerUri(std::string_view uri,
                                                        std::string* reason = nullptr);

// A URI that ParseIceServers refused, and why.
struct IceServerUriError {
  std::string uri;
  std::string reason;
};

// Every entry, in order, with the TURN entries' user name and password; nullopt when any URI
// cannot be read, and then *error (when given) names the first such URI and the reason.
std::optional<std::vector<kit::ice::ServerConfig>> ParseIceServers(
    const PeerConnectionInterface::IceServers& servers, IceServerUriError* error = nullptr);

}  // namespace webrtc
