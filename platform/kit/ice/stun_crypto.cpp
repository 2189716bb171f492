/*
 * Wraps the Crypto++ HMAC-SHA1, MD5 and CRC-32 in functions that return fixed-size arrays or
 * integers, and builds the two STUN credential keys; LongTermKey hashes its joined text through
 * Md5.
 */
#include "platform/kit/ice/stun_crypto.h"

// Crypto++ declares MD5 in its CryptoPP::Weak namespace only when this macro is set, so it must
// come before md5.h is included.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/crc.h>
#include <cryptopp/hmac.h>
#include <cryptopp/md5.h>
#include <cryptopp/sha.h>

#include <string>

namespace kit::ice {

std::array<uint8_t, 20> HmacSha1(std::span<const uint8_t> key, std::span<const uint8_t> data) {
  std::array<uint8_t, 20> out{};
  CryptoPP::HMAC<CryptoPP::SHA1> mac(key.data(), key.size());
  mac.Update(data.data(), data.size());
  mac.Final(out.data());
  return out;
}

std::array<uint8_t, 16> Md5(std::span<const uint8_t> data) {
  std::array<uint8_t, 16> out{};
  CryptoPP::Weak::MD5 md5;
  md5.Update(data.data(), data.size());
  md5.Final(out.data());
  return out;
}

uint32_t Crc32(std::span<const uint8_t> data) {
  // Crypto++ emits the CRC-32 register least significant byte first.
  CryptoPP::CRC32 crc;
  crc.Update(data.data(), data.size());
  std::array<uint8_t, 4> digest{};
  crc.Final(digest.data());
  // Reassembles the four digest bytes least significant first: bytes 78 56 34 12 give 0x12345678.
  return static_cast<uint32_t>(digest[0]) | (static_cast<uint32_t>(digest[1]) << 8) |
         (static_cast<uint32_t>(digest[2]) << 16) | (static_cast<uint32_t>(digest[3]) << 24);
}

std::vector<uint8_t> LongTermKey(std::string_view username, std::string_view realm,
                                 std::string_view password) {
  std::string joined;
  // The extra 2 is for the two ':' separators.
  joined.reserve(username.size() + realm.size() + password.size() + 2);
  // For username "u", realm "r" and password "p" the hashed text is "u:r:p".
  joined.append(username).append(":").append(realm).append(":").append(password);
  const auto digest = Md5({reinterpret_cast<const uint8_t*>(joined.data()), joined.size()});
  return {digest.begin(), digest.end()};
}

std::vector<uint8_t> ShortTermKey(std::string_view password) {
  // The bytes are copied unchanged; nothing is hashed.
  return {password.begin(), password.end()};
}

}  // namespace kit::ice
