#include "tests/hostile/hostile_messages.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/kit/ice/stun_crypto.h"
#include "tests/ice/turn_credentials.h"

namespace hostile {
namespace {

using kit::ice::SocketAddress;
using kit::ice::StunClass;
using kit::ice::StunMessage;
using kit::ice::TransactionId;
namespace stun_attr = kit::ice::stun_attr;
namespace stun_method = kit::ice::stun_method;

constexpr std::string_view kRealm = "hostile.test";
constexpr std::string_view kNonce = "hostile-nonce";
constexpr std::string_view kWrongKey = "not the key the client derived";

// A plausible success for the request's method: the mapped address, and for an Allocate a relayed
// address and a lifetime.
StunMessage Success(const StunMessage& request, const TransactionId& id,
                    const SocketAddress& source) {
  StunMessage m(request.method(), StunClass::kSuccessResponse, id);
  if (request.method() == stun_method::kAllocate) {
    m.AddXorAddress(stun_attr::kXorRelayedAddress, *SocketAddress::FromIp("127.0.0.1", 49999));
    m.AddXorAddress(stun_attr::kXorMappedAddress, source);
    m.AddUint32(stun_attr::kLifetime, 600);
  } else {
    m.AddXorAddress(stun_attr::kXorMappedAddress, source);
  }
  return m;
}

std::vector<uint8_t> Unauthorized(const StunMessage& request) {
  StunMessage m(request.method(), StunClass::kErrorResponse, request.transaction_id());
  m.AddErrorCode(401, "Unauthorized");
  m.AddString(stun_attr::kRealm, kRealm);
  m.AddString(stun_attr::kNonce, kNonce);
  return m.Encode({.integrity_key = {}, .fingerprint = true});
}

std::vector<uint8_t> SignedWithWrongKey(const StunMessage& request, const SocketAddress& source) {
  const std::vector<uint8_t> key(kWrongKey.begin(), kWrongKey.end());
  return Success(request, request.transaction_id(), source)
      .Encode({.integrity_key = std::span<const uint8_t>(key), .fingerprint = true});
}

// The long-term key of the request's user name, with the password that kSharedSecret gives it.
std::vector<uint8_t> KeyOf(const StunMessage& request) {
  const std::string username = request.GetString(stun_attr::kUsername).value_or("");
  return kit::ice::LongTermKey(username, kRealm,
                               kestrel::testing::TurnPassword(kSharedSecret, username));
}

// A signed Allocate success whose relayed or mapped address no client can use; empty for any
// other request (the Refresh that releases it goes unanswered).
std::vector<uint8_t> UnusableAllocateSuccess(Behaviour behaviour, const StunMessage& request,
                                             const SocketAddress& source) {
  if (request.method() != stun_method::kAllocate) {
    return {};
  }
  const std::vector<uint8_t> key = KeyOf(request);
  const bool portZero =
      behaviour == Behaviour::kRelayedUnspecified || behaviour == Behaviour::kRelayedPortZero;
  const SocketAddress relayed =
      *SocketAddress::FromIp(behaviour == Behaviour::kRelayedUnspecified ? "0.0.0.0"
                             : behaviour == Behaviour::kRelayedMulticast ? "224.0.0.1"
                             : behaviour == Behaviour::kRelayedIpv6      ? "2001:db8::10"
                             : behaviour == Behaviour::kRelayedPortZero  ? "198.51.100.9"
                             : source.is_ipv4()                          ? "127.0.0.1"
                                                                         : "::1",
                             portZero ? 0 : 49999);
  StunMessage m(stun_method::kAllocate, StunClass::kSuccessResponse, request.transaction_id());
  m.AddXorAddress(stun_attr::kXorRelayedAddress, relayed);
  m.AddXorAddress(stun_attr::kXorMappedAddress, behaviour == Behaviour::kMappedUnspecified
                                                    ? *SocketAddress::FromIp("0.0.0.0", 0)
                                                : behaviour == Behaviour::kMappedIpv4
                                                    ? *SocketAddress::FromIp("192.0.2.77", 40000)
                                                    : source);
  m.AddUint32(stun_attr::kLifetime, 600);
  return m.Encode({.integrity_key = std::span<const uint8_t>(key), .fingerprint = true});
}

// The answer of a correct TURN server that relays at kPublicRelay to a signed Allocate or release,
// signed with the key of the request's user name.
std::vector<uint8_t> SignedTurnSuccess(const StunMessage& request, const SocketAddress& source) {
  const std::vector<uint8_t> key = KeyOf(request);
  StunMessage m(request.method(), StunClass::kSuccessResponse, request.transaction_id());
  if (request.method() == stun_method::kAllocate) {
    m.AddXorAddress(stun_attr::kXorRelayedAddress,
                    *SocketAddress::FromIp(kPublicRelayIp, kPublicRelayPort));
    m.AddXorAddress(stun_attr::kXorMappedAddress,
                    *SocketAddress::FromIp("198.51.100.7", source.port()));
    m.AddUint32(stun_attr::kLifetime, 600);
  } else {
    m.AddUint32(stun_attr::kLifetime, 0);
  }
  return m.Encode({.integrity_key = std::span<const uint8_t>(key), .fingerprint = true});
}

// Random bytes whose first two bits are set: neither a STUN message nor, on a stream, ChannelData.
std::vector<uint8_t> Garbage(GarbageSource& garbage) {
  std::vector<uint8_t> bytes(20 + garbage() % 100);
  std::generate(bytes.begin(), bytes.end(), [&] { return static_cast<uint8_t>(garbage()); });
  bytes[0] |= 0xC0;
  return bytes;
}

// Header and one XOR-MAPPED-ADDRESS whose length (32) claims more than the 4 bytes that follow.
// The header's length field agrees with the datagram: only the attribute is wrong.
std::vector<uint8_t> AttributePastEnd(const StunMessage& request) {
  const uint16_t type = StunMessage(request.method(), StunClass::kSuccessResponse, {}).type();
  std::vector<uint8_t> bytes = {
      static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type), 0, 8, 0x21, 0x12, 0xA4, 0x42};
  const TransactionId& id = request.transaction_id();
  bytes.insert(bytes.end(), id.begin(), id.end());
  bytes.insert(bytes.end(), {0x00, 0x20, 0x00, 0x20, 0x00, 0x01, 0x12, 0x34});
  return bytes;
}

// The request's id with its first byte flipped and the copy number in its last two bytes.
TransactionId OtherId(const TransactionId& id, int copy) {
  TransactionId other = id;
  other[0] ^= 0xFF;
  other[10] = static_cast<uint8_t>(copy >> 8);
  other[11] = static_cast<uint8_t>(copy);
  return other;
}

}  // namespace

bool ResetsConnection(Behaviour behaviour) {
  return behaviour == Behaviour::kResetAtAccept || behaviour == Behaviour::kResetAfterRequest ||
         behaviour == Behaviour::kResetAfterUnauthorized;
}

std::vector<std::vector<uint8_t>> AnswerFor(Behaviour behaviour, int copies,
                                            const StunMessage& request, const SocketAddress& source,
                                            GarbageSource& garbage) {
  std::vector<std::vector<uint8_t>> out;
  const bool signedRequest = request.has_message_integrity();
  for (int copy = 0; copy < std::clamp(copies, 1, kMaxCopies); ++copy) {
    switch (behaviour) {
      case Behaviour::kBindingSuccess:
        if (request.method() == stun_method::kBinding) {
          out.push_back(Success(request, request.transaction_id(), source)
                            .Encode({.integrity_key = {}, .fingerprint = true}));
        }
        break;
      case Behaviour::kGarbage:
        out.push_back(Garbage(garbage));
        break;
      case Behaviour::kTruncatedHeader: {
        std::vector<uint8_t> whole = Success(request, request.transaction_id(), source).Encode();
        out.emplace_back(whole.begin(), whole.begin() + 12);
        break;
      }
      case Behaviour::kAttributePastEnd:
        out.push_back(AttributePastEnd(request));
        break;
      case Behaviour::kOtherTransactionId:
        out.push_back(Success(request, OtherId(request.transaction_id(), copy), source)
                          .Encode({.integrity_key = {}, .fingerprint = true}));
        break;
      case Behaviour::kWrongIntegrity:
        out.push_back(signedRequest ? SignedWithWrongKey(request, source) : Unauthorized(request));
        break;
      case Behaviour::kLateUnauthorized:
        out.push_back(Unauthorized(request));
        break;
      case Behaviour::kUnauthorizedThenSilence:
      case Behaviour::kResetAfterUnauthorized:
        if (!signedRequest) {
          out.push_back(Unauthorized(request));
        }
        break;
      case Behaviour::kStallMidMessage: {
        std::vector<uint8_t> whole = Unauthorized(request);
        const size_t half =
            kit::ice::kStunHeaderSize + (whole.size() - kit::ice::kStunHeaderSize) / 2;
        out.emplace_back(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(half));
        break;
      }
      case Behaviour::kSilent:
      case Behaviour::kResetAtAccept:
      case Behaviour::kResetAfterRequest:
        break;
      case Behaviour::kRelayedUnspecified:
      case Behaviour::kRelayedMulticast:
      case Behaviour::kRelayedIpv6:
      case Behaviour::kMappedUnspecified:
      case Behaviour::kRelayedPortZero:
      case Behaviour::kMappedIpv4:
        if (!signedRequest) {
          out.push_back(Unauthorized(request));
        } else if (std::vector<uint8_t> success =
                       UnusableAllocateSuccess(behaviour, request, source);
                   !success.empty()) {
          out.push_back(std::move(success));
        }
        break;
      case Behaviour::kPublicRelay:
        if (request.method() == stun_method::kBinding) {
          out.push_back(Success(request, request.transaction_id(), source)
                            .Encode({.integrity_key = {}, .fingerprint = true}));
        } else if (!signedRequest) {
          out.push_back(Unauthorized(request));
        } else {
          out.push_back(SignedTurnSuccess(request, source));
        }
        break;
    }
  }
  return out;
}

}  // namespace hostile
