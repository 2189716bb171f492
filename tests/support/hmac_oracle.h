// HMAC-SHA1 as a tool outside this program computes it (Python's hmac module), to check the
// program's TURN credentials against an implementation that shares none of its code.
#pragma once

#include <optional>
#include <string>

namespace kestrel::testing {

// The base64 text of HMAC-SHA1 over message keyed with key (both taken as bytes); nullopt when
// python3 cannot be run.
std::optional<std::string> OracleHmacSha1Base64(const std::string& key, const std::string& message);

}  // namespace kestrel::testing
