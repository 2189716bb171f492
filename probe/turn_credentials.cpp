#include "probe/turn_credentials.h"

#include <cinttypes>

#include <cryptopp/hmac.h>
#include <cryptopp/sha.h>

#include "probe/base64.h"
#include "probe/log_file.h"
#include "probe/narrow_text.h"

namespace {

// How long the credentials stay valid, in seconds.
constexpr std::int64_t kLifetime = 60;

// Whether the entered texts can be made into credentials; logs why not. The log names the field,
// never its text.
bool CheckEnteredTexts(const CString& enteredUser, const CString& enteredPassword) {
  if (enteredUser.Find(u':') >= 0) {
    LogPrintf("ERROR: using ':' invalid in the username\n\r");
    return false;
  }
  if (!FitsLatin1(enteredUser)) {
    LogPrintf("TURN username contains characters outside ISO 8859-1, test not started\n\r");
    return false;
  }
  if (!FitsLatin1(enteredPassword)) {
    LogPrintf("TURN password contains characters outside ISO 8859-1, test not started\n\r");
    return false;
  }
  return true;
}

// The base64 text of HMAC-SHA1 (RFC 2104) over message, keyed with key: 28 characters.
std::string HmacSha1Base64(const std::string& key, const std::string& message) {
  CryptoPP::HMAC<CryptoPP::SHA1> hmac(reinterpret_cast<const CryptoPP::byte*>(key.data()),
                                      key.size());
  hmac.Update(reinterpret_cast<const CryptoPP::byte*>(message.data()), message.size());
  std::string digest(CryptoPP::SHA1::DIGESTSIZE, '\0');
  hmac.Final(reinterpret_cast<CryptoPP::byte*>(digest.data()));
  std::string text;
  Base64Encode(digest, text, false);
  return text;
}

}  // namespace

int MakeTurnCredentials(const CString& enteredUser, const CString& enteredPassword,
                        std::string* username, std::string* password, std::int64_t now) {
  if (username == nullptr || password == nullptr) {
    return 1;
  }
  if (!CheckEnteredTexts(enteredUser, enteredPassword)) {
    return 1;
  }
  std::string key;
  NarrowAssign(key, enteredPassword);
  std::string user;
  AppendFormat(user, "%" PRId64, now + kLifetime);
  if (!enteredUser.IsEmpty()) {
    user += ':';
    NarrowAppend(user, enteredUser);
  }
  *password = HmacSha1Base64(key, user);
  *username = user;
  return 0;
}
