/*
 * Builds, encodes and parses STUN messages. Building appends attributes to m_attributes through
 * the Add methods; Encode writes the header and padded attributes, then, if asked,
 * MESSAGE-INTEGRITY and FINGERPRINT, each computed with the header length already counting that
 * attribute. StunParser checks the header, walks the attributes, validates the known ones,
 * collects unknown comprehension-required ones and checks the FINGERPRINT CRC. It keeps the raw
 * bytes and the MESSAGE-INTEGRITY offset so that VerifyMessageIntegrity can later recompute the
 * HMAC with a key. The getters read the first attribute of a type and decode it.
 */
#include "platform/kit/ice/stun_message.h"

#include <cstring>

#include "platform/kit/ice/stun_crypto.h"

namespace kit::ice {
namespace {

// Big-endian reads and writes: STUN fields are in network order.
uint16_t ReadU16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
uint32_t ReadU32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
void WriteU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void AppendU16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
void AppendU32(std::vector<uint8_t>& out, uint32_t v) {
  AppendU16(out, static_cast<uint16_t>(v >> 16));
  AppendU16(out, static_cast<uint16_t>(v));
}
// Writes type, unpadded length and value, then pads until the buffer size is a multiple of 4; the
// 20-byte header and earlier padded attributes keep the buffer aligned, so this pads just this
// value. A 5-byte value takes 4+5 bytes plus 3 padding.
void AppendAttribute(std::vector<uint8_t>& out, uint16_t type, std::span<const uint8_t> value,
                     uint8_t padding) {
  AppendU16(out, type);
  AppendU16(out, static_cast<uint16_t>(value.size()));
  out.insert(out.end(), value.begin(), value.end());
  while (out.size() % 4 != 0) {
    out.push_back(padding);
  }
}

// Rounds up to a multiple of 4: 0 stays 0, 5 becomes 8, 8 stays 8.
constexpr size_t PaddedSize(size_t n) {
  return (n + 3) & ~size_t{3};
}

// These types share one layout: a reserved byte, a family byte, a 2-byte port and the address
// bytes.
bool IsAddressAttribute(uint16_t type) {
  switch (type) {
    case stun_attr::kMappedAddress:
    case stun_attr::kXorMappedAddress:
    case stun_attr::kXorRelayedAddress:
    case stun_attr::kXorPeerAddress:
    case stun_attr::kAlternateServer:
      return true;
    default:
      return false;
  }
}

// Checks the size (and, where cheap, the content) of an attribute this codec knows. Returns an
// empty string when fine, otherwise why not.
std::string ValidateKnownAttribute(uint16_t type, std::span<const uint8_t> v) {
  // Family 1 (IPv4) needs 4+4 = 8 bytes and family 2 (IPv6) needs 4+16 = 20.
  if (IsAddressAttribute(type)) {
    if (v.size() < 4) {
      return "address attribute shorter than 4 bytes";
    }
    if (v[1] == 0x01 && v.size() == 8) {
      return {};
    }
    if (v[1] == 0x02 && v.size() == 20) {
      return {};
    }
    return "address attribute with a bad family or size";
  }
  switch (type) {
    case stun_attr::kMessageIntegrity:
      return v.size() == 20 ? "" : "MESSAGE-INTEGRITY is not 20 bytes";
    case stun_attr::kFingerprint:
      return v.size() == 4 ? "" : "FINGERPRINT is not 4 bytes";
    case stun_attr::kErrorCode: {
      // 4 bytes of class and number, plus a reason of at most 763 bytes.
      if (v.size() < 4 || v.size() > 4 + 763) {
        return "ERROR-CODE of a bad size";
      }
      // The class is the low 3 bits of byte 2 and the number is byte 3, so bytes 04 01 mean 401
      // and only 300 to 699 pass.
      const int cls = v[2] & 0x07;
      if (cls < 3 || cls > 6 || v[3] > 99) {
        return "ERROR-CODE out of range";
      }
      return {};
    }
    case stun_attr::kLifetime:
    case stun_attr::kRequestedTransport:
    case stun_attr::kPriority:
    case stun_attr::kChannelNumber:
    case stun_attr::kRequestedAddressFamily:
      return v.size() == 4 ? "" : "fixed 4-byte attribute of another size";
    case stun_attr::kIceControlled:
    case stun_attr::kIceControlling:
    case stun_attr::kReservationToken:
      return v.size() == 8 ? "" : "fixed 8-byte attribute of another size";
    case stun_attr::kUseCandidate:
    case stun_attr::kDontFragment:
      return v.empty() ? "" : "flag attribute with a value";
    case stun_attr::kUsername:
      return v.size() <= 513 ? "" : "USERNAME longer than 513 bytes";
    case stun_attr::kRealm:
    case stun_attr::kNonce:
    case stun_attr::kSoftware:
      return v.size() <= 763 ? "" : "text attribute longer than 763 bytes";
    case stun_attr::kUnknownAttributes:
      return v.size() % 2 == 0 ? "" : "UNKNOWN-ATTRIBUTES of odd size";
    // Types not listed here pass unchecked, both comprehension-optional ones and known ones with
    // no fixed size.
    default:
      return {};
  }
}

// Gives nullopt for a value under 4 bytes or a family and size other than 1 with 8 or 2 with 20.
std::optional<SocketAddress> DecodeAddress(std::span<const uint8_t> v, bool xored,
                                           const TransactionId& id) {
  if (v.size() < 4) {
    return std::nullopt;
  }
  const uint8_t family = v[1];
  uint16_t port = ReadU16(&v[2]);
  if (xored) {
    // The port is XOR'd with the top 16 bits of the cookie, 0x2112: 3478 (0x0D96) is sent as
    // 0x2C84.
    port ^= static_cast<uint16_t>(kStunMagicCookie >> 16);
  }
  uint8_t mask[16];
  // The mask is the magic cookie in network order followed by the 12-byte transaction id; IPv4
  // uses only the cookie's 4 bytes and IPv6 uses all 16.
  mask[0] = 0x21;
  mask[1] = 0x12;
  mask[2] = 0xA4;
  mask[3] = 0x42;
  std::memcpy(mask + 4, id.data(), 12);
  if (family == 0x01 && v.size() == 8) {
    std::array<uint8_t, 4> ip{};
    for (size_t i = 0; i < 4; ++i) {
      ip[i] = static_cast<uint8_t>(v[4 + i] ^ (xored ? mask[i] : 0));
    }
    return SocketAddress::FromIpv4(ip, port);
  }
  if (family == 0x02 && v.size() == 20) {
    std::array<uint8_t, 16> ip{};
    for (size_t i = 0; i < 16; ++i) {
      ip[i] = static_cast<uint8_t>(v[4 + i] ^ (xored ? mask[i] : 0));
    }
    return SocketAddress::FromIpv6(ip, port);
  }
  return std::nullopt;
}

std::vector<uint8_t> EncodeAddress(const SocketAddress& a, bool xored, const TransactionId& id) {
  std::vector<uint8_t> v;
  // An empty address gives a zero-length value.
  if (a.empty()) {
    return v;
  }
  uint8_t mask[16];
  mask[0] = 0x21;
  mask[1] = 0x12;
  mask[2] = 0xA4;
  mask[3] = 0x42;
  std::memcpy(mask + 4, id.data(), 12);
  v.push_back(0);
  // Any address that is not IPv4 is written as family 2.
  v.push_back(a.is_ipv4() ? 0x01 : 0x02);
  AppendU16(v, static_cast<uint16_t>(a.port() ^ (xored ? kStunMagicCookie >> 16 : 0)));
  for (size_t i = 0; i < a.ip_length(); ++i) {
    v.push_back(static_cast<uint8_t>(a.ip_bytes()[i] ^ (xored ? mask[i] : 0)));
  }
  return v;
}

}  // namespace

// The parser asks this only for types below 0x8000; types from 0x8000 up are never counted as
// unknown.
bool IsKnownComprehensionRequired(uint16_t type) {
  switch (type) {
    case stun_attr::kMappedAddress:
    case stun_attr::kSourceAddress:
    case stun_attr::kChangedAddress:
    case stun_attr::kUsername:
    case stun_attr::kMessageIntegrity:
    case stun_attr::kErrorCode:
    case stun_attr::kUnknownAttributes:
    case stun_attr::kChannelNumber:
    case stun_attr::kLifetime:
    case stun_attr::kXorPeerAddress:
    case stun_attr::kData:
    case stun_attr::kRealm:
    case stun_attr::kNonce:
    case stun_attr::kXorRelayedAddress:
    case stun_attr::kRequestedAddressFamily:
    case stun_attr::kEvenPort:
    case stun_attr::kRequestedTransport:
    case stun_attr::kDontFragment:
    case stun_attr::kXorMappedAddress:
    case stun_attr::kReservationToken:
    case stun_attr::kPriority:
    case stun_attr::kUseCandidate:
      return true;
    default:
      return false;
  }
}

// The method is cut to 12 bits because type() spreads exactly 12 method bits around the two class
// bits.
StunMessage::StunMessage(uint16_t method, StunClass message_class, const TransactionId& id)
    : m_method(static_cast<uint16_t>(method & 0x0FFF)),
      m_class(message_class),
      m_transactionId(id) {}

uint16_t StunMessage::type() const {
  const auto m = m_method;
  const auto c = static_cast<uint16_t>(m_class);
  // Method bits 0-3 stay put, bits 4-6 move up one and bits 7-11 move up two, leaving bits 4 and 8
  // for the class. Binding (1) as a success response (2) gives 0x0101; as an error response (3) it
  // gives 0x0111.
  return static_cast<uint16_t>((m & 0x000F) | ((m & 0x0070) << 1) | ((m & 0x0F80) << 2) |
                               ((c & 0x1) << 4) | ((c & 0x2) << 7));
}

StunMessage& StunMessage::Add(uint16_t type, std::span<const uint8_t> value) {
  // The value is copied. MESSAGE-INTEGRITY or FINGERPRINT added here is stored but dropped by
  // Encode.
  m_attributes.push_back({type, {value.begin(), value.end()}});
  return *this;
}
StunMessage& StunMessage::AddString(uint16_t type, std::string_view value) {
  return Add(type, {reinterpret_cast<const uint8_t*>(value.data()), value.size()});
}
StunMessage& StunMessage::AddUint32(uint16_t type, uint32_t value) {
  std::vector<uint8_t> v;
  AppendU32(v, value);
  return Add(type, v);
}
StunMessage& StunMessage::AddAddress(uint16_t type, const SocketAddress& address) {
  return Add(type, EncodeAddress(address, false, m_transactionId));
}
StunMessage& StunMessage::AddXorAddress(uint16_t type, const SocketAddress& address) {
  return Add(type, EncodeAddress(address, true, m_transactionId));
}
StunMessage& StunMessage::AddErrorCode(int code, std::string_view reason) {
  // Code 401 becomes class 4 and number 1; the reason follows unpadded, since Encode adds the
  // padding.
  std::vector<uint8_t> v{0, 0, static_cast<uint8_t>((code / 100) & 0x07),
                         static_cast<uint8_t>(code % 100)};
  v.insert(v.end(), reason.begin(), reason.end());
  return Add(stun_attr::kErrorCode, v);
}
StunMessage& StunMessage::AddRequestedTransport(uint8_t protocol) {
  // The protocol goes in the first byte, followed by three reserved zero bytes.
  const uint8_t v[4] = {protocol, 0, 0, 0};
  return Add(stun_attr::kRequestedTransport, v);
}

const StunAttribute* StunMessage::Find(uint16_t type) const {
  // A linear scan that returns the first match, so a later attribute of the same type is never
  // reached by the getters.
  for (const auto& a : m_attributes) {
    if (a.type == type) {
      return &a;
    }
  }
  return nullptr;
}

std::optional<std::string> StunMessage::GetString(uint16_t type) const {
  const auto* a = Find(type);
  if (a == nullptr) {
    return std::nullopt;
  }
  // The raw value bytes, with no check of length or content.
  return std::string(a->value.begin(), a->value.end());
}

std::optional<uint32_t> StunMessage::GetUint32(uint16_t type) const {
  const auto* a = Find(type);
  // A value of any size but 4 gives nullopt.
  if (a == nullptr || a->value.size() != 4) {
    return std::nullopt;
  }
  return ReadU32(a->value.data());
}

std::optional<SocketAddress> StunMessage::GetAddress(uint16_t type) const {
  const auto* a = Find(type);
  if (a == nullptr) {
    return std::nullopt;
  }
  // Decoding uses this message's own transaction id, which only the XOR form needs.
  return DecodeAddress(a->value, false, m_transactionId);
}

std::optional<SocketAddress> StunMessage::GetXorAddress(uint16_t type) const {
  const auto* a = Find(type);
  if (a == nullptr) {
    return std::nullopt;
  }
  return DecodeAddress(a->value, true, m_transactionId);
}

std::optional<StunErrorCode> StunMessage::GetErrorCode() const {
  const auto* a = Find(stun_attr::kErrorCode);
  if (a == nullptr || a->value.size() < 4) {
    return std::nullopt;
  }
  const int cls = a->value[2] & 0x07;
  const int number = a->value[3];
  // Same range check as the parser, so a built message holding a code outside 300 to 699 gives
  // nullopt here.
  if (cls < 3 || cls > 6 || number > 99) {
    return std::nullopt;
  }
  return StunErrorCode{cls * 100 + number, std::string(a->value.begin() + 4, a->value.end())};
}

bool StunMessage::VerifyMessageIntegrity(std::span<const uint8_t> key) const {
  // Only a parsed message has the offset and m_raw, so a built message always gives false. The 24
  // bytes are the 4-byte attribute header plus the 20-byte MAC.
  if (!m_integrityOffset || *m_integrityOffset + 24 > m_raw.size()) {
    return false;
  }
  const size_t offset = *m_integrityOffset;
  std::vector<uint8_t> prefix(m_raw.begin(), m_raw.begin() + static_cast<ptrdiff_t>(offset));
  // The HMAC covers the bytes before MESSAGE-INTEGRITY, with the length field rewritten to end
  // just after it, so a trailing FINGERPRINT is left out. At offset 52 the length becomes 52+24-20
  // = 56.
  WriteU16(&prefix[2], static_cast<uint16_t>(offset + 24 - kStunHeaderSize));
  const auto mac = HmacSha1(key, prefix);
  // Compare without an early exit.
  uint8_t diff = 0;
  for (size_t i = 0; i < mac.size(); ++i) {
    // The received MAC starts 4 bytes past the attribute header.
    diff |= static_cast<uint8_t>(mac[i] ^ m_raw[offset + 4 + i]);
  }
  return diff == 0;
}

std::vector<uint8_t> StunMessage::Encode(const EncodeOptions& options) const {
  std::vector<uint8_t> out;
  out.reserve(kStunHeaderSize + 64);
  AppendU16(out, type());
  // The length field is a placeholder, rewritten below once the size is known.
  AppendU16(out, 0);
  AppendU32(out, kStunMagicCookie);
  out.insert(out.end(), m_transactionId.begin(), m_transactionId.end());
  for (const auto& a : m_attributes) {
    // Stored integrity and fingerprint attributes are skipped so that Encode alone places them,
    // MESSAGE-INTEGRITY first and FINGERPRINT last.
    if (a.type == stun_attr::kMessageIntegrity || a.type == stun_attr::kFingerprint) {
      continue;
    }
    AppendAttribute(out, a.type, a.value, options.padding);
  }
  if (options.integrity_key) {
    // The HMAC must see a length that already counts the 24-byte MESSAGE-INTEGRITY. With 32 bytes
    // of attributes the buffer is 52 bytes and the length field becomes 56.
    WriteU16(&out[2], static_cast<uint16_t>(out.size() + 24 - kStunHeaderSize));
    const auto mac = HmacSha1(*options.integrity_key, out);
    AppendAttribute(out, stun_attr::kMessageIntegrity, mac, options.padding);
  }
  if (options.fingerprint) {
    // The CRC covers everything so far, MESSAGE-INTEGRITY included, with a length that already
    // counts the 8-byte FINGERPRINT.
    WriteU16(&out[2], static_cast<uint16_t>(out.size() + 8 - kStunHeaderSize));
    const uint32_t crc = Crc32(out) ^ kFingerprintXor;
    std::vector<uint8_t> v;
    AppendU32(v, crc);
    AppendAttribute(out, stun_attr::kFingerprint, v, options.padding);
  }
  // The final length, which equals the one set just above whenever a FINGERPRINT was added.
  WriteU16(&out[2], static_cast<uint16_t>(out.size() - kStunHeaderSize));
  return out;
}

const char* ParseStatusName(ParseStatus status) {
  switch (status) {
    case ParseStatus::kOk:
      return "ok";
    case ParseStatus::kEmpty:
      return "empty";
    case ParseStatus::kTooShort:
      return "too short";
    case ParseStatus::kTooLong:
      return "too long";
    case ParseStatus::kNotStun:
      return "not STUN";
    case ParseStatus::kBadLength:
      return "bad length";
    case ParseStatus::kLengthMismatch:
      return "length mismatch";
    case ParseStatus::kBadMagicCookie:
      return "bad magic cookie";
    case ParseStatus::kAttributeTruncated:
      return "attribute truncated";
    case ParseStatus::kMalformedAttribute:
      return "malformed attribute";
    case ParseStatus::kUnknownComprehensionRequired:
      return "unknown comprehension-required attribute";
    case ParseStatus::kFingerprintNotLast:
      return "FINGERPRINT not last";
    case ParseStatus::kBadFingerprint:
      return "bad FINGERPRINT";
    case ParseStatus::kMissingFingerprint:
      return "missing FINGERPRINT";
  }
  // Reached only for a value outside the named enumerators.
  return "?";
}

// A friend of StunMessage, so it can fill m_raw, m_integrityOffset and m_hasFingerprint.
struct StunParser {
  static ParseResult Parse(std::span<const uint8_t> data, const ParseOptions& options) {
    ParseResult r;
    // Clears the message but keeps transaction_id and message_type if the header had already been
    // read; it returns a copy of r.
    auto fail = [&r](ParseStatus s, std::string reason) {
      r.status = s;
      r.reason = std::move(reason);
      r.message.reset();
      return r;
    };
    if (data.empty()) {
      return fail(ParseStatus::kEmpty, "empty input");
    }
    if (data.size() < kStunHeaderSize) {
      return fail(ParseStatus::kTooShort,
                  std::to_string(data.size()) + " bytes, less than a header");
    }
    if (data.size() > options.max_size) {
      return fail(ParseStatus::kTooLong, std::to_string(data.size()) + " bytes, more than " +
                                             std::to_string(options.max_size));
    }
    const uint16_t type = ReadU16(&data[0]);
    // A STUN message always has the top two bits of its type zero.
    if ((type & 0xC000) != 0) {
      return fail(ParseStatus::kNotStun, "first two bits are not zero");
    }
    const size_t length = ReadU16(&data[2]);
    if (length % 4 != 0) {
      return fail(ParseStatus::kBadLength,
                  "length " + std::to_string(length) + " not a multiple of 4");
    }
    // The size must match exactly, so trailing bytes after the message are rejected.
    if (kStunHeaderSize + length != data.size()) {
      return fail(ParseStatus::kLengthMismatch, "header says " + std::to_string(length) +
                                                    " bytes of attributes, input has " +
                                                    std::to_string(data.size() - kStunHeaderSize));
    }
    if (ReadU32(&data[4]) != kStunMagicCookie) {
      return fail(ParseStatus::kBadMagicCookie, "magic cookie is not 0x2112A442");
    }
    TransactionId id{};
    std::memcpy(id.data(), &data[8], id.size());
    r.transaction_id = id;
    r.message_type = type;

    // The inverse of StunMessage::type(): 0x0111 gives class 3 and method 1.
    const uint16_t cls = static_cast<uint16_t>(((type >> 4) & 0x1) | ((type >> 7) & 0x2));
    const uint16_t method =
        static_cast<uint16_t>((type & 0x000F) | ((type >> 1) & 0x0070) | ((type >> 2) & 0x0F80));
    StunMessage m(method, static_cast<StunClass>(cls), id);

    size_t pos = kStunHeaderSize;
    bool after_integrity = false;
    while (pos < data.size()) {
      if (data.size() - pos < 4) {
        return fail(ParseStatus::kAttributeTruncated, "attribute header cut");
      }
      const uint16_t at = ReadU16(&data[pos]);
      const size_t alen = ReadU16(&data[pos + 2]);
      const size_t value_pos = pos + 4;
      // Compares against the bytes that remain rather than adding to pos, so nothing can overflow.
      // Because the total length is a multiple of 4 and each step advances by a padded size, pos
      // stays aligned.
      if (PaddedSize(alen) > data.size() - value_pos) {
        return fail(
            ParseStatus::kAttributeTruncated,
            "attribute " + Hex(at) + " of " + std::to_string(alen) + " bytes runs past the end");
      }
      const std::span<const uint8_t> value = data.subspan(value_pos, alen);
      // Any attribute after FINGERPRINT fails the parse, even one that would be ignored.
      if (m.m_hasFingerprint) {
        return fail(ParseStatus::kFingerprintNotLast,
                    "attribute " + Hex(at) + " after FINGERPRINT");
      }
      if (at == stun_attr::kFingerprint) {
        if (value.size() != 4) {
          return fail(ParseStatus::kMalformedAttribute, "FINGERPRINT is not 4 bytes");
        }
        // The CRC covers every received byte before the FINGERPRINT attribute; the received header
        // length already counts it, as Encode's does.
        const uint32_t expected = Crc32(data.first(pos)) ^ kFingerprintXor;
        if (ReadU32(value.data()) != expected) {
          return fail(ParseStatus::kBadFingerprint, "FINGERPRINT does not match");
        }
        m.m_hasFingerprint = true;
        m.m_attributes.push_back({at, {value.begin(), value.end()}});
      } else if (!after_integrity) {
        // Unknown comprehension-required types are only collected and the walk goes on, so every
        // one gets listed. Optional types from 0x8000 up are validated, and unknown ones pass
        // through the default case.
        if (at < 0x8000 && !IsKnownComprehensionRequired(at)) {
          r.unknown_attributes.push_back(at);
        } else {
          const std::string bad = ValidateKnownAttribute(at, value);
          if (!bad.empty()) {
            return fail(ParseStatus::kMalformedAttribute, bad);
          }
          if (at == stun_attr::kMessageIntegrity) {
            // The offset of the attribute header, which VerifyMessageIntegrity needs to cut the
            // signed prefix.
            m.m_integrityOffset = pos;
            after_integrity = true;
          }
          m.m_attributes.push_back({at, {value.begin(), value.end()}});
        }
      }
      // Attributes after MESSAGE-INTEGRITY other than FINGERPRINT are ignored (RFC 5389 15.4).
      pos = value_pos + PaddedSize(alen);
    }
    // Checked after the loop, so a truncated or malformed attribute anywhere in the message is
    // reported first.
    if (!r.unknown_attributes.empty()) {
      std::string list;
      for (auto u : r.unknown_attributes) {
        list += (list.empty() ? "" : ", ") + Hex(u);
      }
      return fail(ParseStatus::kUnknownComprehensionRequired,
                  "unknown comprehension-required attribute(s) " + list);
    }
    if (options.require_fingerprint && !m.m_hasFingerprint) {
      return fail(ParseStatus::kMissingFingerprint, "no FINGERPRINT");
    }
    // The whole input is kept so that the HMAC can be recomputed later over the exact bytes
    // received.
    m.m_raw.assign(data.begin(), data.end());
    r.status = ParseStatus::kOk;
    r.message = std::move(m);
    return r;
  }

  // Always "0x" followed by four uppercase digits: 10 gives "0x000A" and 0x8028 gives "0x8028".
  static std::string Hex(uint16_t v) {
    static const char* digits = "0123456789ABCDEF";
    std::string s = "0x";
    for (int shift = 12; shift >= 0; shift -= 4) {
      s.push_back(digits[(v >> shift) & 0xF]);
    }
    return s;
  }
};

ParseResult ParseStunMessage(std::span<const uint8_t> data, const ParseOptions& options) {
  return StunParser::Parse(data, options);
}

}  // namespace kit::ice
