// The three hashes STUN needs, over Crypto++: HMAC-SHA1 (MESSAGE-INTEGRITY), MD5 (the long-term
// key) and CRC-32 (FINGERPRINT).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kit::ice {

std::array<uint8_t, 20> HmacSha1(std::span<const uint8_t> key, std::span<const uint8_t> data);
std::array<uint8_t, 16> Md5(std::span<const uint8_t> data);
// The standard CRC-32 (IEEE 802.3, as in zlib) of `data`.
uint32_t Crc32(std::span<const uint8_t> data);

// RFC 5389 15.4 long-term credential key: MD5(username ":" realm ":" password). The inputs are
// used as given (no SASLprep).
std::vector<uint8_t> LongTermKey(std::string_view username, std::string_view realm,
                                 std::string_view password);
// RFC 5389 short-term credential key: the password itself.
std::vector<uint8_t> ShortTermKey(std::string_view password);

}  // namespace kit::ice
