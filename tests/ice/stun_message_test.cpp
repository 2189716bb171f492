// The STUN codec: RFC 5769 vectors byte for byte, and malformed input rejected cleanly.
#include "platform/kit/ice/stun_message.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/kit/ice/stun_crypto.h"
#include "platform/kit/ice/tcp_framer.h"
#include "platform/kit/ice/transaction.h"
#include "tests/ice/rfc5769_vectors.h"

namespace kit::ice {
namespace {

namespace v = kestrel::testing::rfc5769;

// Bytes 8 to 19 of a STUN header hold the 12-byte transaction id, after 2 bytes of type, 2 of
// length and 4 of magic cookie. The vectors' ids are taken straight from their bytes.
TransactionId IdOf(const std::vector<uint8_t>& message) {
  TransactionId id{};
  std::copy(message.begin() + 8, message.begin() + 20, id.begin());
  return id;
}

// Copies the characters of s into bytes; no terminator is added.
std::vector<uint8_t> Bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

TEST(StunCrypto, Crc32MatchesTheStandardCheckValue) {
  // The CRC-32 check value of "123456789" is 0xCBF43926.
  EXPECT_EQ(Crc32(Bytes("123456789")), 0xCBF43926u);
}

TEST(Rfc5769, SampleRequestParses) {
  const ParseResult r = ParseStunMessage(v::kSampleRequest);
  ASSERT_TRUE(r.ok()) << r.reason;
  const StunMessage& m = *r.message;
  EXPECT_EQ(m.method(), stun_method::kBinding);
  EXPECT_EQ(m.message_class(), StunClass::kRequest);
  EXPECT_EQ(m.transaction_id(), IdOf(v::kSampleRequest));
  EXPECT_EQ(m.GetString(stun_attr::kSoftware), v::kSoftwareClient);
  EXPECT_EQ(m.GetString(stun_attr::kUsername), v::kUsername);
  EXPECT_EQ(m.GetUint32(stun_attr::kPriority), 0x6e0001ffu);
  EXPECT_TRUE(m.has_fingerprint());
  // ShortTermKey derives the key from the password alone, so a wrong password must fail the HMAC
  // over the same bytes.
  EXPECT_TRUE(m.VerifyMessageIntegrity(ShortTermKey(v::kPassword)));
  EXPECT_FALSE(m.VerifyMessageIntegrity(ShortTermKey("wrong")));
}

TEST(Rfc5769, SampleRequestBuildsByteForByte) {
  const uint8_t tie_breaker[] = {0x93, 0x2f, 0xf9, 0xb1, 0x51, 0x26, 0x3b, 0x36};
  // Reuses the vector's transaction id so that only the attributes and their encoding can differ.
  StunMessage m(stun_method::kBinding, StunClass::kRequest, IdOf(v::kSampleRequest));
  // The byte-for-byte match below holds only if attributes are encoded in the order they are
  // added, so this order follows the vector.
  m.AddString(stun_attr::kSoftware, v::kSoftwareClient)
      .AddUint32(stun_attr::kPriority, 0x6e0001ff)
      .Add(stun_attr::kIceControlled, tie_breaker)
      .AddString(stun_attr::kUsername, v::kUsername);
  const auto key = ShortTermKey(v::kPassword);
  // integrity_key only views key, which must stay alive until Encode returns.
  StunMessage::EncodeOptions options;
  options.integrity_key = std::span<const uint8_t>(key);
  options.fingerprint = true;
  // Padding bytes are filled with 0x20 because the vector pads that way; with zeros the bytes, the
  // HMAC and the CRC would all differ.
  options.padding = 0x20;
  EXPECT_EQ(m.Encode(options), v::kSampleRequest);
}

TEST(Rfc5769, SampleIpv4ResponseParsesAndBuilds) {
  const ParseResult r = ParseStunMessage(v::kSampleIpv4Response);
  ASSERT_TRUE(r.ok()) << r.reason;
  const StunMessage& m = *r.message;
  EXPECT_EQ(m.message_class(), StunClass::kSuccessResponse);
  EXPECT_EQ(m.method(), stun_method::kBinding);
  EXPECT_EQ(m.GetString(stun_attr::kSoftware), v::kSoftwareServer);
  const auto mapped = m.GetXorAddress(stun_attr::kXorMappedAddress);
  ASSERT_TRUE(mapped);
  // The XOR-decoded address is compared as text, with the port in decimal.
  EXPECT_EQ(mapped->ToString(), "192.0.2.1:32853");
  const auto key = ShortTermKey(v::kPassword);
  EXPECT_TRUE(m.VerifyMessageIntegrity(key));

  StunMessage built(stun_method::kBinding, StunClass::kSuccessResponse,
                    IdOf(v::kSampleIpv4Response));
  built.AddString(stun_attr::kSoftware, v::kSoftwareServer)
      .AddXorAddress(stun_attr::kXorMappedAddress, *SocketAddress::FromIp("192.0.2.1", 32853));
  StunMessage::EncodeOptions options;
  options.integrity_key = std::span<const uint8_t>(key);
  options.fingerprint = true;
  options.padding = 0x20;
  // Built from scratch with the same options, the message must reproduce the vector, integrity and
  // fingerprint included.
  EXPECT_EQ(built.Encode(options), v::kSampleIpv4Response);
  // A parsed message encodes back to the same bytes.
  EXPECT_EQ(m.Encode(options), v::kSampleIpv4Response);
}

TEST(Rfc5769, SampleIpv6ResponseParsesAndBuilds) {
  const ParseResult r = ParseStunMessage(v::kSampleIpv6Response);
  ASSERT_TRUE(r.ok()) << r.reason;
  const auto mapped = r.message->GetXorAddress(stun_attr::kXorMappedAddress);
  ASSERT_TRUE(mapped);
  EXPECT_EQ(mapped->ToString(), "[2001:db8:1234:5678:11:2233:4455:6677]:32853");
  const auto key = ShortTermKey(v::kPassword);
  EXPECT_TRUE(r.message->VerifyMessageIntegrity(key));

  // For IPv6 the XOR also takes in the transaction id, so reusing the vector's id is what makes
  // the bytes match.
  StunMessage built(stun_method::kBinding, StunClass::kSuccessResponse,
                    IdOf(v::kSampleIpv6Response));
  built.AddString(stun_attr::kSoftware, v::kSoftwareServer)
      .AddXorAddress(stun_attr::kXorMappedAddress,
                     *SocketAddress::FromIp("2001:db8:1234:5678:11:2233:4455:6677", 32853));
  StunMessage::EncodeOptions options;
  options.integrity_key = std::span<const uint8_t>(key);
  options.fingerprint = true;
  options.padding = 0x20;
  EXPECT_EQ(built.Encode(options), v::kSampleIpv6Response);
}

TEST(Rfc5769, SampleLongTermRequestParsesAndBuilds) {
  const ParseResult r = ParseStunMessage(v::kSampleLongTermRequest);
  ASSERT_TRUE(r.ok()) << r.reason;
  const StunMessage& m = *r.message;
  EXPECT_EQ(m.GetString(stun_attr::kUsername), v::kLongTermUsername);
  EXPECT_EQ(m.GetString(stun_attr::kNonce), v::kLongTermNonce);
  EXPECT_EQ(m.GetString(stun_attr::kRealm), v::kLongTermRealm);
  // This vector has no FINGERPRINT, so the build below leaves options.fingerprint unset, and
  // Encode must then add none.
  EXPECT_FALSE(m.has_fingerprint());
  // LongTermKey combines username, realm and password; changing only the password to "x" must make
  // verification fail.
  const auto key = LongTermKey(v::kLongTermUsername, v::kLongTermRealm, v::kLongTermPassword);
  EXPECT_TRUE(m.VerifyMessageIntegrity(key));
  EXPECT_FALSE(m.VerifyMessageIntegrity(LongTermKey(v::kLongTermUsername, v::kLongTermRealm, "x")));

  StunMessage built(stun_method::kBinding, StunClass::kRequest, IdOf(v::kSampleLongTermRequest));
  built.AddString(stun_attr::kUsername, v::kLongTermUsername)
      .AddString(stun_attr::kNonce, v::kLongTermNonce)
      .AddString(stun_attr::kRealm, v::kLongTermRealm);
  StunMessage::EncodeOptions options;
  options.integrity_key = std::span<const uint8_t>(key);
  EXPECT_EQ(built.Encode(options), v::kSampleLongTermRequest);
}

// ---- malformed input ----------------------------------------------------------------------------

std::vector<uint8_t> WithLength(std::vector<uint8_t> m) {
  // Writes the big-endian attribute length into header bytes 2 and 3: the total size minus the
  // 20-byte header. For example, 20 + 8 bytes gives 0x00 0x08. Callers append all attributes first
  // and call this last.
  const size_t len = m.size() - kStunHeaderSize;
  m[2] = static_cast<uint8_t>(len >> 8);
  m[3] = static_cast<uint8_t>(len);
  return m;
}

std::vector<uint8_t> Header(uint16_t type = 0x0101) {
  // A 20-byte header with a zero length, the magic cookie in bytes 4 to 7 and transaction id bytes
  // 1 to 12, so tests can recognise the id later.
  std::vector<uint8_t> m = {
      static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type), 0, 0, 0x21, 0x12, 0xa4, 0x42};
  for (int i = 0; i < 12; ++i) {
    m.push_back(static_cast<uint8_t>(i + 1));
  }
  return m;
}

void Append(std::vector<uint8_t>& m, std::initializer_list<uint8_t> bytes) {
  m.insert(m.end(), bytes.begin(), bytes.end());
}

// One malformed input, the ParseStatus the parser must give for it, and a name for the failure
// trace.
struct MalformedCase {
  std::string name;
  std::vector<uint8_t> bytes;
  ParseStatus expected;
};

std::vector<MalformedCase> MalformedCases() {
  std::vector<MalformedCase> cases;
  // Most cases start from a valid vector and break one thing, so that the expected status has a
  // single cause.
  const auto& good = v::kSampleIpv4Response;

  cases.push_back({"zero length", {}, ParseStatus::kEmpty});
  // 12 bytes cannot hold the 20-byte header.
  cases.push_back({"truncated header", {good.begin(), good.begin() + 12}, ParseStatus::kTooShort});
  // The whole header but no attributes, while its length field still announces them.
  cases.push_back({"header only, length says more",
                   {good.begin(), good.begin() + 20},
                   ParseStatus::kLengthMismatch});
  cases.push_back(
      {"datagram cut short", {good.begin(), good.end() - 4}, ParseStatus::kLengthMismatch});
  {
    auto m = good;
    // Four zero bytes past the announced length must be rejected, not ignored.
    m.push_back(0);
    m.push_back(0);
    m.push_back(0);
    m.push_back(0);
    cases.push_back({"trailing bytes past the length", m, ParseStatus::kLengthMismatch});
  }
  {
    auto m = good;
    m[4] = 0x21;
    m[5] = 0x13;
    cases.push_back({"bad magic cookie", m, ParseStatus::kBadMagicCookie});
  }
  {
    auto m = good;
    // 0xC1 sets the two top bits of the type, which STUN requires to be zero.
    m[0] = 0xC1;
    cases.push_back({"first two bits set (not STUN)", m, ParseStatus::kNotStun});
  }
  {
    auto m = Header();
    Append(m, {0x80, 0x22, 0x00, 0x01, 'x'});  // 21 bytes of attributes region: odd length
    m = WithLength(m);
    // The length field is 5, which no list of padded attributes can produce.
    cases.push_back({"odd length", m, ParseStatus::kBadLength});
  }
  {
    auto m = good;
    m[38] = 0x00;  // XOR-MAPPED-ADDRESS length 8 -> 0x40
    m[39] = 0x40;
    cases.push_back({"attribute length past the end", m, ParseStatus::kAttributeTruncated});
  }
  {
    auto m = Header();
    Append(m, {0x80, 0x22, 0x00, 0x09, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'});
    m = WithLength(m);  // value 9 bytes, padding would need 12: only 8 there
    cases.push_back({"padding past the end", m, ParseStatus::kAttributeTruncated});
  }
  {
    auto m = Header();
    Append(m, {0x80, 0x22, 0x00, 0x04});  // header of a 4-byte value, no value
    m = WithLength(m);
    cases.push_back({"attribute value missing", m, ParseStatus::kAttributeTruncated});
  }
  {
    auto m = Header();
    // 0x7FFF is below 0x8000, the range of attributes that must be understood, so the parser must
    // reject it rather than skip it.
    Append(m, {0x7F, 0xFF, 0x00, 0x04, 1, 2, 3, 4});
    m = WithLength(m);
    cases.push_back({"unknown comprehension-required attribute", m,
                     ParseStatus::kUnknownComprehensionRequired});
  }
  {
    auto m = good;
    // The vector ends with its FINGERPRINT, so flipping the last bit breaks the CRC and nothing
    // else.
    m.back() ^= 0x01;
    cases.push_back({"wrong fingerprint", m, ParseStatus::kBadFingerprint});
  }
  {
    auto m = Header();
    Append(m, {0x00, 0x08, 0x00, 0x10});  // MESSAGE-INTEGRITY of 16 bytes
    for (int i = 0; i < 16; ++i) {
      m.push_back(0);
    }
    m = WithLength(m);
    // MESSAGE-INTEGRITY holds a 20-byte HMAC-SHA1, so 16 bytes are refused at parse time, without
    // any key.
    cases.push_back({"MESSAGE-INTEGRITY of a wrong size", m, ParseStatus::kMalformedAttribute});
  }
  {
    auto m = Header();
    Append(m, {0x00, 0x20, 0x00, 0x08, 0x00, 0x03, 0x12, 0x34, 1, 2, 3, 4});  // family 3
    m = WithLength(m);
    cases.push_back({"address of an unknown family", m, ParseStatus::kMalformedAttribute});
  }
  {
    auto m = Header();
    Append(m, {0x00, 0x20, 0x00, 0x14, 0x00, 0x01, 0x12, 0x34});  // IPv4 family, IPv6 size
    for (int i = 0; i < 16; ++i) {
      m.push_back(0);
    }
    m = WithLength(m);
    // Family 1 is IPv4, which takes 8 bytes of value; 0x14 is 20, the IPv6 size.
    cases.push_back({"address family and size disagree", m, ParseStatus::kMalformedAttribute});
  }
  {
    // 0x0113 is the type that TypeEncodingAndErrorCode pins for an Allocate error response.
    auto m = Header(0x0113);
    Append(m, {0x00, 0x09, 0x00, 0x04, 0x00, 0x00, 0x07, 0x01});  // class 7
    m = WithLength(m);
    cases.push_back({"ERROR-CODE class out of range", m, ParseStatus::kMalformedAttribute});
  }
  {
    // A FINGERPRINT that is right for its prefix, then another attribute.
    auto m = Header();
    m[2] = 0;
    m[3] = 16;  // FINGERPRINT (8) + SOFTWARE "abcd" (8)
    // The length is set to 16 before the CRC because the CRC covers the header with its final
    // length. Here it covers only the 20-byte header, the whole prefix before FINGERPRINT.
    const uint32_t crc = Crc32(m) ^ kFingerprintXor;
    Append(m, {0x80, 0x28, 0x00, 0x04, static_cast<uint8_t>(crc >> 24),
               static_cast<uint8_t>(crc >> 16), static_cast<uint8_t>(crc >> 8),
               static_cast<uint8_t>(crc)});
    Append(m, {0x80, 0x22, 0x00, 0x04, 'a', 'b', 'c', 'd'});
    // The CRC itself is right, so the only fault is the trailing attribute: kFingerprintNotLast,
    // not kBadFingerprint.
    cases.push_back({"attribute after FINGERPRINT", m, ParseStatus::kFingerprintNotLast});
  }
  {
    auto m = Header();
    const size_t value = 1500;
    // 0xC0DE is comprehension-optional, so size is the only reason left to reject: 20 + 4 + 1500 =
    // 1524 bytes.
    Append(m, {0xC0, 0xDE, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
    m.resize(m.size() + value, 0);
    m = WithLength(m);
    cases.push_back({"oversized (more than 1500 bytes)", m, ParseStatus::kTooLong});
  }
  return cases;
}

TEST(StunParse, MalformedInputIsRejectedCleanly) {
  for (const auto& c : MalformedCases()) {
    SCOPED_TRACE(c.name);
    // Each case must fail with its own status, a non-empty reason and no message.
    const ParseResult r = ParseStunMessage(c.bytes);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.status, c.expected) << ParseStatusName(r.status) << ": " << r.reason;
    EXPECT_FALSE(r.reason.empty());
    EXPECT_FALSE(r.message.has_value());
  }
}

TEST(StunParse, WrongMessageIntegrityIsRejected) {
  // No FINGERPRINT here, so only the HMAC notices the change.
  auto m = v::kSampleLongTermRequest;
  const auto key = LongTermKey(v::kLongTermUsername, v::kLongTermRealm, v::kLongTermPassword);
  m[m.size() - 1] ^= 0x80;  // last byte of the HMAC
  ParseResult r = ParseStunMessage(m);
  // Parsing still succeeds because integrity needs a key; only VerifyMessageIntegrity checks it.
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r.message->VerifyMessageIntegrity(key));
  // A change to a covered attribute is caught too.
  m = v::kSampleLongTermRequest;
  m[50] ^= 0x01;  // inside NONCE
  r = ParseStunMessage(m);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r.message->VerifyMessageIntegrity(key));
  // And a message without MESSAGE-INTEGRITY never verifies.
  StunMessage plain(stun_method::kBinding, StunClass::kSuccessResponse, TransactionId{});
  r = ParseStunMessage(plain.Encode());
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r.message->VerifyMessageIntegrity(key));
}

TEST(StunParse, UnknownComprehensionRequiredStillGivesTheTransactionId) {
  auto m = Header();
  // An unknown comprehension-required attribute with an empty value.
  Append(m, {0x7F, 0xFF, 0x00, 0x00});
  m = WithLength(m);
  const ParseResult r = ParseStunMessage(m);
  EXPECT_EQ(r.status, ParseStatus::kUnknownComprehensionRequired);
  // Even though parsing fails, the transaction id is filled; its first byte is 1 because Header
  // writes 1 to 12.
  ASSERT_TRUE(r.transaction_id);
  EXPECT_EQ((*r.transaction_id)[0], 1);
  // unknown_attributes lists the offending type, 0x7FFF, once.
  ASSERT_EQ(r.unknown_attributes.size(), 1u);
  EXPECT_EQ(r.unknown_attributes[0], 0x7FFF);
}

// An RFC 3489 server's Binding response: MAPPED-ADDRESS with SOURCE-ADDRESS and CHANGED-ADDRESS,
// both comprehension-required by their numbers.
TEST(StunParse, Rfc3489BindingResponseAttributesAreAccepted) {
  auto m = Header();
  // A plain, non-XOR address: port bytes 0x0D96 are 13 × 256 + 150 = 3478, as the expected text
  // shows.
  Append(m, {0x00, 0x01, 0x00, 0x08, 0x00, 0x01, 0x0D, 0x96, 192, 0, 2, 1});  // MAPPED-ADDRESS
  Append(m, {0x00, 0x04, 0x00, 0x08, 0x00, 0x01, 0x0D, 0x96, 127, 0, 0, 1});  // SOURCE-ADDRESS
  Append(m, {0x00, 0x05, 0x00, 0x08, 0x00, 0x01, 0x0D, 0x97, 127, 0, 0, 2});  // CHANGED-ADDRESS
  m = WithLength(m);
  const ParseResult r = ParseStunMessage(m);
  ASSERT_TRUE(r.ok()) << r.reason;
  EXPECT_EQ(r.message->GetAddress(stun_attr::kMappedAddress)->ToString(), "192.0.2.1:3478");
}

TEST(StunParse, UnknownComprehensionOptionalIsIgnored) {
  auto m = Header();
  // 0xC001 is at or above 0x8000, so it is unknown but optional. Its 2-byte value is padded to 4,
  // and the attribute is kept in the message.
  Append(m, {0xC0, 0x01, 0x00, 0x02, 'h', 'i', 0, 0});
  m = WithLength(m);
  const ParseResult r = ParseStunMessage(m);
  ASSERT_TRUE(r.ok()) << r.reason;
  EXPECT_NE(r.message->Find(0xC001), nullptr);
}

TEST(StunParse, AttributesAfterMessageIntegrityAreIgnored) {
  // No attributes are added, and fingerprint is left unset, so MESSAGE-INTEGRITY is the last
  // encoded attribute before the appended one.
  StunMessage m(stun_method::kBinding, StunClass::kSuccessResponse, NewTransactionId());
  const auto key = ShortTermKey("k");
  StunMessage::EncodeOptions options;
  options.integrity_key = std::span<const uint8_t>(key);
  auto bytes = m.Encode(options);
  // 0x8022 is SOFTWARE, which the Find below must not see, since everything after
  // MESSAGE-INTEGRITY is dropped.
  Append(bytes, {0x80, 0x22, 0x00, 0x04, 'l', 'a', 't', 'e'});
  bytes = WithLength(bytes);
  const ParseResult r = ParseStunMessage(bytes);
  ASSERT_TRUE(r.ok()) << r.reason;
  EXPECT_EQ(r.message->Find(stun_attr::kSoftware), nullptr);
  // The length in the header changed, but MESSAGE-INTEGRITY covers only what precedes it.
  EXPECT_TRUE(r.message->VerifyMessageIntegrity(key));
}

TEST(StunMessageTest, TypeEncodingAndErrorCode) {
  StunMessage m(stun_method::kAllocate, StunClass::kErrorResponse, TransactionId{});
  // The type interleaves method and class bits; this value and 0x0104 below pin the Allocate error
  // and Refresh success encodings.
  EXPECT_EQ(m.type(), 0x0113);
  m.AddErrorCode(438, "Stale Nonce");
  const ParseResult r = ParseStunMessage(m.Encode());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.message->method(), stun_method::kAllocate);
  EXPECT_EQ(r.message->message_class(), StunClass::kErrorResponse);
  const auto error = r.message->GetErrorCode();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 438);
  EXPECT_EQ(error->reason, "Stale Nonce");
  EXPECT_EQ(StunMessage(stun_method::kRefresh, StunClass::kSuccessResponse, {}).type(), 0x0104);
}

TEST(StunMessageTest, MappedAddressRoundTrip) {
  StunMessage m(stun_method::kBinding, StunClass::kSuccessResponse, NewTransactionId());
  m.AddAddress(stun_attr::kMappedAddress, *SocketAddress::FromIp("203.0.113.9", 4242));
  m.AddXorAddress(stun_attr::kXorRelayedAddress, *SocketAddress::FromIp("2001:db8::7", 50000));
  // No integrity key but a FINGERPRINT, which the parser checks. The round trip covers a plain
  // IPv4 address and an XOR IPv6 address in one message.
  const ParseResult r = ParseStunMessage(m.Encode({.integrity_key = {}, .fingerprint = true}));
  ASSERT_TRUE(r.ok()) << r.reason;
  EXPECT_EQ(r.message->GetAddress(stun_attr::kMappedAddress)->ToString(), "203.0.113.9:4242");
  EXPECT_EQ(r.message->GetXorAddress(stun_attr::kXorRelayedAddress)->ToString(),
            "[2001:db8::7]:50000");
}

// Random corruption of valid messages: every outcome is a clean value, never a crash.
TEST(StunParse, RandomCorruptionNeverCrashes) {
  // A fixed seed keeps the 20000 corruptions the same on every run, so any failure reproduces.
  std::mt19937 rng(5769);
  const std::vector<std::vector<uint8_t>> seeds = {
      v::kSampleRequest, v::kSampleIpv4Response, v::kSampleIpv6Response, v::kSampleLongTermRequest};
  const auto key = ShortTermKey(v::kPassword);
  int ok = 0;
  for (int i = 0; i < 20000; ++i) {
    auto m = seeds[rng() % seeds.size()];
    // One to four edits per message.
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      switch (rng() % 4) {
        case 0:
          // XOR with 1 to 255, never 0, so the chosen byte always changes.
          m[rng() % m.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
          break;
        case 1:
          // Truncates to any length from 0 to the full size, which can leave the message empty.
          m.resize(rng() % (m.size() + 1));
          break;
        case 2:
          m.push_back(static_cast<uint8_t>(rng()));
          break;
        case 3:
          if (m.size() > 3) {
            // Overwrites a byte of the length field, so the header can disagree with the size.
            m[2 + rng() % 2] = static_cast<uint8_t>(rng());
          }
          break;
      }
      // Stops on an empty message, since the next case 0 would take a remainder modulo m.size(),
      // which is zero.
      if (m.empty()) {
        break;
      }
    }
    const ParseResult r = ParseStunMessage(m);
    if (r.ok()) {
      ++ok;
      // Every getter is tried on every attribute type, even where the value has another shape, so
      // reading a value of the wrong shape must not crash.
      for (const auto& a : r.message->attributes()) {
        (void)r.message->GetXorAddress(a.type);
        (void)r.message->GetAddress(a.type);
        (void)r.message->GetString(a.type);
        (void)r.message->GetUint32(a.type);
      }
      (void)r.message->GetErrorCode();
      (void)r.message->VerifyMessageIntegrity(key);
    } else {
      // A rejection must still come with a reason.
      EXPECT_FALSE(r.reason.empty());
    }
  }
  // Only reports how many corrupted messages still parsed; nothing is asserted about that count.
  SUCCEED() << ok << " corrupted messages still parsed";
}

// ---- TCP framing
// ---------------------------------------------------------------------------------

TEST(StunStreamFramerTest, CutsBackToBackMessagesAcrossArbitraryChunks) {
  std::vector<uint8_t> stream = v::kSampleIpv4Response;
  // A ChannelData frame with 3 bytes of data padded to 4; its first byte, 0x40, has top bits 01,
  // while STUN's are 00.
  const std::vector<uint8_t> channel_data = {0x40, 0x00, 0x00, 0x03, 'a', 'b', 'c', 0};  // padded
  stream.insert(stream.end(), channel_data.begin(), channel_data.end());
  stream.insert(stream.end(), v::kSampleIpv6Response.begin(), v::kSampleIpv6Response.end());
  // Every chunk size from 1 byte to the whole stream, so each boundary falls inside a chunk for
  // some size.
  for (size_t chunk = 1; chunk <= stream.size(); ++chunk) {
    StunStreamFramer framer;
    std::vector<std::vector<uint8_t>> got;
    for (size_t at = 0; at < stream.size(); at += chunk) {
      const size_t n = std::min(chunk, stream.size() - at);
      ASSERT_TRUE(framer.Append(std::span<const uint8_t>(stream.data() + at, n)));
      while (auto m = framer.Next()) {
        got.push_back(*m);
      }
    }
    // Exactly two results: the framer consumes the ChannelData frame without returning it, and
    // buffered() of 0 shows that nothing is left over.
    ASSERT_EQ(got.size(), 2u) << "chunk " << chunk;
    EXPECT_EQ(got[0], v::kSampleIpv4Response);
    EXPECT_EQ(got[1], v::kSampleIpv6Response);
    EXPECT_EQ(framer.buffered(), 0u);
  }
}

TEST(StunStreamFramerTest, PartialMessageWaits) {
  StunStreamFramer framer;
  // 30 bytes are more than a header but less than the message its length announces.
  ASSERT_TRUE(framer.Append(std::span<const uint8_t>(v::kSampleRequest.data(), 30)));
  EXPECT_FALSE(framer.Next());
  // The partial bytes stay buffered for the next Append.
  EXPECT_EQ(framer.buffered(), 30u);
}

// Headers no STUN stream can carry: the stream is broken at once.
TEST(StunStreamFramerTest, ImpossibleHeadersBreakTheStream) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  // Each input is a header or a piece of one, so the framer must judge from the header alone.
  const Case cases[] = {
      {"garbage (first bits 11)", {0xFF, 0xFF, 0xFF, 0xFF, 0, 0}},
      {"65532 bytes announced", {0x01, 0x01, 0xFF, 0xFC}},
      // RFC 5389 6: a STUN message's length is a multiple of 4 (attributes are padded).
      {"length 15", {0x01, 0x01, 0x00, 0x0F}},
      {"length 2", {0x01, 0x01, 0x00, 0x02}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StunStreamFramer framer;
    // Append's return value is not checked; each case only requires the stream to be broken, with
    // nothing returned, once Next has been called.
    framer.Append(c.bytes);
    EXPECT_FALSE(framer.Next());
    EXPECT_TRUE(framer.broken());
  }
}

}  // namespace
}  // namespace kit::ice
