#include "tests/ice/turn_credentials.h"

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/hmac.h>
#include <cryptopp/sha.h>

#include <ctime>

namespace kestrel::testing {

TurnCredentials MakeTurnCredentials(const std::string& secret, const std::string& user,
                                    long ttl_seconds) {
  TurnCredentials c;
  c.username =
      std::to_string(static_cast<long long>(std::time(nullptr)) + ttl_seconds) + ":" + user;
  c.password = TurnPassword(secret, c.username);
  return c;
}

std::string TurnPassword(const std::string& secret, const std::string& username) {
  CryptoPP::HMAC<CryptoPP::SHA1> mac(reinterpret_cast<const CryptoPP::byte*>(secret.data()),
                                     secret.size());
  std::string digest;
  CryptoPP::StringSource(username, true,
                         new CryptoPP::HashFilter(mac, new CryptoPP::StringSink(digest)));
  std::string password;
  CryptoPP::StringSource(digest, true,
                         new CryptoPP::Base64Encoder(new CryptoPP::StringSink(password),
                                                     /*insertLineBreaks=*/false));
  return password;
}

}  // namespace kestrel::testing
