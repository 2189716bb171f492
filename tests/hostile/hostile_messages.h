// The answers of the hostile test server: what each misbehaviour sends for one STUN request. The
// malformed ones are built byte by byte; the well-formed ones with the kit's codec.
#pragma once

#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "platform/kit/ice/socket_address.h"
#include "platform/kit/ice/stun_message.h"

namespace hostile {

enum class Behaviour {
  kBindingSuccess,           // a correct Binding success to a Binding request, nothing else
  kGarbage,                  // random bytes that are no STUN message (nor ChannelData)
  kTruncatedHeader,          // the first 12 bytes of a success response
  kAttributePastEnd,         // a response (the request's id) whose attribute runs past the end
  kOtherTransactionId,       // a well-formed success for a transaction id never asked
  kWrongIntegrity,           // 401 with REALM and NONCE, then successes signed with a wrong key
  kUnauthorizedThenSilence,  // 401 with REALM and NONCE, then no answer to the signed request
  kStallMidMessage,          // the first half of a 401 (over TCP the rest never comes)
  kSilent,                   // no answer at all
  kLateUnauthorized,         // 401 with REALM and NONCE to every request, each sent late (UDP)
  // 401 with REALM and NONCE to an Allocate, then to the signed one a success signed with the
  // right key (kSharedSecret) whose addresses no client can use:
  kRelayedUnspecified,  // XOR-RELAYED-ADDRESS 0.0.0.0:0
  kRelayedMulticast,    // XOR-RELAYED-ADDRESS 224.0.0.1
  kRelayedIpv6,         // an IPv6 XOR-RELAYED-ADDRESS (the request came over IPv4)
  kMappedUnspecified,   // XOR-MAPPED-ADDRESS 0.0.0.0:0
  kRelayedPortZero,     // XOR-RELAYED-ADDRESS 198.51.100.9:0
  kMappedIpv4,          // an IPv4 XOR-MAPPED-ADDRESS (to a request that came over IPv6)
  // TCP: the connection reset (RST) ...
  kResetAtAccept,           // ... as soon as it is accepted
  kResetAfterRequest,       // ... when the first request has come, unanswered
  kResetAfterUnauthorized,  // ... right after the 401 to the first request
  // A correct server, for contrast: a Binding success; a 401 with REALM and NONCE to an unsigned
  // Allocate, then an Allocate success signed with the right key (kSharedSecret) that relays at
  // kPublicRelay and saw the client at a public address (198.51.100.7); a signed success to a
  // release.
  kPublicRelay,
};

// The relayed address of a kPublicRelay Allocate success.
inline constexpr char kPublicRelayIp[] = "203.0.113.10";
inline constexpr uint16_t kPublicRelayPort = 49152;

// The TURN shared secret (coturn's use-auth-secret) with which the server checks and signs.
inline constexpr char kSharedSecret[] = "hostile-secret";

// True for the behaviours that reset a TCP connection.
bool ResetsConnection(Behaviour behaviour);

// How long after its request a kLateUnauthorized answer goes out: past the first retransmission,
// as from a server far away or under load.
inline constexpr std::chrono::milliseconds kLateAnswerDelay{1300};

// The most messages that answer one request (the bound of a flood).
inline constexpr int kMaxCopies = 5000;

// Pseudo-random bytes from a fixed seed: the same garbage on every run.
using GarbageSource = std::minstd_rand;

// The messages that answer `request` from `source`, `copies` times over (garbage and foreign ids
// differ from copy to copy). Empty when the behaviour sends nothing for it.
std::vector<std::vector<uint8_t>> AnswerFor(Behaviour behaviour, int copies,
                                            const kit::ice::StunMessage& request,
                                            const kit::ice::SocketAddress& source,
                                            GarbageSource& garbage);

}  // namespace hostile
