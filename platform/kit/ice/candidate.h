// ICE candidates as the gatherer reports them, and the RFC 5245 arithmetic behind them.
// Thread affinity: a Candidate is a value; the functions keep no state; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/kit/ice/socket_address.h"

namespace kit::ice {

// Candidate type names, as the tool prints them.
inline constexpr std::string_view kLocalType = "local";  // host
inline constexpr std::string_view kStunType = "stun";    // server reflexive
inline constexpr std::string_view kRelayType = "relay";  // relayed

// RFC 5245 4.1.2.2 type preferences.
inline constexpr uint32_t kHostTypePreference = 126;
inline constexpr uint32_t kSrflxTypePreference = 100;
inline constexpr uint32_t kRelayTypePreference = 0;

struct Candidate {
  int component = 1;  // 1 (RTP) or 2 (RTCP)
  std::string type;   // "local" | "stun" | "relay"
  // Transport of the candidate itself. Every candidate the gatherer makes is "udp": a relayed
  // address is a UDP address on the TURN server even when the client reached the server over
  // TCP; that transport is in `relay_protocol`.
  std::string protocol = "udp";
  SocketAddress address;
  // "stun": its base (the local socket); "relay": the XOR-MAPPED-ADDRESS of the Allocate success
  // (where the TURN server saw us); "local": empty.
  SocketAddress related_address;
  std::string network_name;  // the interface name, e.g. "eth0"
  std::string foundation;
  uint32_t priority = 0;
  // "relay" only: how the client reached the TURN server, "udp" or "tcp". Empty otherwise.
  std::string relay_protocol;
  // "stun" / "relay": the server that yielded it ("host:port" as configured). Empty for "local".
  std::string server;
  // RFC 5245 15.1 attribute text:
  // candidate:<foundation> <component> <udp|tcp> <priority> <address> <port> typ <host|srflx|relay>
  // [raddr <a> rport <p>]
  std::string sdp;
};

// RFC 5245 4.1.2.1: (2^24)*type_preference + (2^8)*local_preference + (256 - component).
uint32_t CandidatePriority(uint32_t type_preference, uint32_t local_preference, int component);
// The type preference for a type name ("local", "stun", "relay").
uint32_t TypePreference(std::string_view type);
// The SDP candidate type for a type name: "host", "srflx", "relay".
std::string_view SdpType(std::string_view type);
// RFC 5245 4.1.1.3: equal for candidates of the same type, base IP, server IP and transport.
// A decimal string (CRC-32 of those).
std::string CandidateFoundation(std::string_view type, const SocketAddress& base,
                                const SocketAddress& server, std::string_view protocol);
// The `sdp` text of a candidate (from its other fields).
std::string CandidateSdp(const Candidate& candidate);

}  // namespace kit::ice
