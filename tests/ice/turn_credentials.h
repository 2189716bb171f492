// coturn's time-limited credentials (TURN REST API, "use-auth-secret"), computed locally for the
// tests: username "<expiry unix time>:<user>", password base64(HMAC-SHA1(secret, username)).
#pragma once

#include <string>

namespace kestrel::testing {

struct TurnCredentials {
  std::string username;
  std::string password;
};

TurnCredentials MakeTurnCredentials(const std::string& secret, const std::string& user,
                                    long ttl_seconds = 3600);

// The password that goes with a user name: what a server with the secret expects.
std::string TurnPassword(const std::string& secret, const std::string& username);

}  // namespace kestrel::testing
