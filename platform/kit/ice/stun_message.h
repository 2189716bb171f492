// STUN messages (RFC 5389) with the TURN (RFC 5766) attributes the kit needs: building, encoding
// and strict, bounds-checked parsing. Nothing here throws on malformed input: a parse gives a
// status and a reason as values.
// Thread affinity: a StunMessage is used by one thread at a time; the parse and the other
// functions keep no state; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kit/ice/socket_address.h"

namespace kit::ice {

inline constexpr uint32_t kStunMagicCookie = 0x2112A442;
inline constexpr size_t kStunHeaderSize = 20;
inline constexpr uint32_t kFingerprintXor = 0x5354554E;
// Largest message accepted by default (a response bigger than an Ethernet MTU is not one a sane
// server sends; over TCP the same bound applies per message).
inline constexpr size_t kStunMaxMessageSize = 1500;

using TransactionId = std::array<uint8_t, 12>;

enum class StunClass : uint8_t {
  kRequest = 0,
  kIndication = 1,
  kSuccessResponse = 2,
  kErrorResponse = 3,
};

namespace stun_method {
inline constexpr uint16_t kBinding = 0x001;
inline constexpr uint16_t kAllocate = 0x003;
inline constexpr uint16_t kRefresh = 0x004;
}  // namespace stun_method

namespace stun_attr {
inline constexpr uint16_t kMappedAddress = 0x0001;
// RFC 3489 11.2.3 and 11.2.5, reserved by RFC 5389 18.2: an RFC 3489 server puts both in every
// Binding response. Understood and not used.
inline constexpr uint16_t kSourceAddress = 0x0004;
inline constexpr uint16_t kChangedAddress = 0x0005;
inline constexpr uint16_t kUsername = 0x0006;
inline constexpr uint16_t kMessageIntegrity = 0x0008;
inline constexpr uint16_t kErrorCode = 0x0009;
inline constexpr uint16_t kUnknownAttributes = 0x000A;
inline constexpr uint16_t kChannelNumber = 0x000C;
inline constexpr uint16_t kLifetime = 0x000D;
inline constexpr uint16_t kXorPeerAddress = 0x0012;
inline constexpr uint16_t kData = 0x0013;
inline constexpr uint16_t kRealm = 0x0014;
inline constexpr uint16_t kNonce = 0x0015;
inline constexpr uint16_t kXorRelayedAddress = 0x0016;
inline constexpr uint16_t kRequestedAddressFamily = 0x0017;
inline constexpr uint16_t kEvenPort = 0x0018;
inline constexpr uint16_t kRequestedTransport = 0x0019;
inline constexpr uint16_t kDontFragment = 0x001A;
inline constexpr uint16_t kXorMappedAddress = 0x0020;
inline constexpr uint16_t kReservationToken = 0x0022;
inline constexpr uint16_t kPriority = 0x0024;
inline constexpr uint16_t kUseCandidate = 0x0025;
inline constexpr uint16_t kSoftware = 0x8022;
inline constexpr uint16_t kAlternateServer = 0x8023;
inline constexpr uint16_t kFingerprint = 0x8028;
inline constexpr uint16_t kIceControlled = 0x8029;
inline constexpr uint16_t kIceControlling = 0x802A;
}  // namespace stun_attr

// True for the comprehension-required attributes (0x0000-0x7FFF) this codec understands: those of
// RFC 5389, RFC 5766 and the ICE ones of RFC 5245, and the two of an RFC 3489 Binding response. Any
// other comprehension-required attribute makes a message unacceptable.
bool IsKnownComprehensionRequired(uint16_t type);

inline constexpr uint8_t kTransportUdp = 17;

struct StunAttribute {
  uint16_t type = 0;
  std::vector<uint8_t> value;
};

struct StunErrorCode {
  int code = 0;  // 300..699
  std::string reason;
};

class StunMessage {
 public:
  StunMessage() = default;
  StunMessage(uint16_t method, StunClass message_class, const TransactionId& id);

  uint16_t method() const { return m_method; }
  StunClass message_class() const { return m_class; }
  // The 14-bit message type as on the wire.
  uint16_t type() const;
  const TransactionId& transaction_id() const { return m_transactionId; }
  // In order of appearance. For a parsed message this includes MESSAGE-INTEGRITY and FINGERPRINT
  // (attributes after MESSAGE-INTEGRITY other than FINGERPRINT are ignored, as RFC 5389 says).
  const std::vector<StunAttribute>& attributes() const { return m_attributes; }

  // Building. MESSAGE-INTEGRITY and FINGERPRINT are not added here but by Encode().
  StunMessage& Add(uint16_t type, std::span<const uint8_t> value);
  StunMessage& AddString(uint16_t type, std::string_view value);
  StunMessage& AddUint32(uint16_t type, uint32_t value);
  StunMessage& AddAddress(uint16_t type, const SocketAddress& address);     // MAPPED-ADDRESS form
  StunMessage& AddXorAddress(uint16_t type, const SocketAddress& address);  // XOR-…-ADDRESS form
  StunMessage& AddErrorCode(int code, std::string_view reason);
  StunMessage& AddRequestedTransport(uint8_t protocol = kTransportUdp);

  // Reading: the first attribute of a type counts (RFC 5389 15). Every getter returns nullopt when
  // the attribute is absent or malformed.
  const StunAttribute* Find(uint16_t type) const;
  std::optional<std::string> GetString(uint16_t type) const;
  std::optional<uint32_t> GetUint32(uint16_t type) const;
  std::optional<SocketAddress> GetAddress(uint16_t type) const;
  std::optional<SocketAddress> GetXorAddress(uint16_t type) const;
  std::optional<StunErrorCode> GetErrorCode() const;

  // For a parsed message: whether it carried MESSAGE-INTEGRITY, and whether its HMAC-SHA1 keyed
  // with `key` matches the bytes received. False when there is no MESSAGE-INTEGRITY.
  bool has_message_integrity() const { return m_integrityOffset.has_value(); }
  bool has_fingerprint() const { return m_hasFingerprint; }
  bool VerifyMessageIntegrity(std::span<const uint8_t> key) const;

  struct EncodeOptions {
    // When set, a MESSAGE-INTEGRITY keyed with these bytes is appended.
    std::optional<std::span<const uint8_t>> integrity_key;
    // When true, a FINGERPRINT is appended last.
    bool fingerprint = false;
    // The byte that pads attribute values to a multiple of 4 (RFC 5389 allows any value; the
    // RFC 5769 samples use 0x20 in places).
    uint8_t padding = 0;
  };
  std::vector<uint8_t> Encode(const EncodeOptions& options) const;
  std::vector<uint8_t> Encode() const { return Encode(EncodeOptions{}); }

 private:
  friend struct StunParser;

  uint16_t m_method = 0;
  StunClass m_class = StunClass::kRequest;
  TransactionId m_transactionId{};
  std::vector<StunAttribute> m_attributes;
  // Parsed messages only.
  std::vector<uint8_t> m_raw;
  std::optional<size_t> m_integrityOffset;
  bool m_hasFingerprint = false;
};

enum class ParseStatus {
  kOk,
  kEmpty,                         // zero-length input
  kTooShort,                      // shorter than the 20-byte header
  kTooLong,                       // longer than the limit
  kNotStun,                       // the first two bits are not 0
  kBadLength,                     // the header length is not a multiple of 4
  kLengthMismatch,                // header length and input size disagree
  kBadMagicCookie,                // not 0x2112A442
  kAttributeTruncated,            // an attribute (or its padding) runs past the end
  kMalformedAttribute,            // a known attribute with a wrong size or content
  kUnknownComprehensionRequired,  // an attribute 0x0000-0x7FFF this codec does not understand
  kFingerprintNotLast,            // an attribute after FINGERPRINT
  kBadFingerprint,                // FINGERPRINT present and wrong
  kMissingFingerprint,            // required by the options, absent
};

const char* ParseStatusName(ParseStatus status);

struct ParseOptions {
  size_t max_size = kStunMaxMessageSize;
  bool require_fingerprint = false;
};

struct ParseResult {
  ParseStatus status = ParseStatus::kEmpty;
  std::string reason;                           // human-readable, for logs
  std::optional<StunMessage> message;           // set when status == kOk
  std::optional<TransactionId> transaction_id;  // set whenever the header itself was sound
  std::optional<uint16_t> message_type;         // likewise
  std::vector<uint16_t> unknown_attributes;     // for kUnknownComprehensionRequired
  bool ok() const { return status == ParseStatus::kOk; }
};

// Parses one whole message (a UDP datagram, or one message cut from a TCP stream).
ParseResult ParseStunMessage(std::span<const uint8_t> data, const ParseOptions& options = {});

}  // namespace kit::ice
