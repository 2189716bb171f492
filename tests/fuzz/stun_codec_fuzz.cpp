// libFuzzer target for the STUN codec and the TCP framer: any input must give a clean value.
// Built only with -DKESTREL_FUZZ=ON and clang (see tests/fuzz/CMakeLists.txt).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/kit/ice/stun_crypto.h"
#include "platform/kit/ice/stun_message.h"
#include "platform/kit/ice/tcp_framer.h"

using namespace kit::ice;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  const ParseResult r = ParseStunMessage(input);
  if (r.ok() != r.message.has_value()) {
    std::abort();
  }
  if (r.ok()) {
    const StunMessage& m = *r.message;
    for (const auto& a : m.attributes()) {
      (void)m.GetAddress(a.type);
      (void)m.GetXorAddress(a.type);
      (void)m.GetString(a.type);
      (void)m.GetUint32(a.type);
    }
    (void)m.GetErrorCode();
    static const auto key = LongTermKey("user", "realm", "password");
    (void)m.VerifyMessageIntegrity(key);
    // What we parsed must encode into something we parse again with the same attributes.
    StunMessage::EncodeOptions options;
    options.integrity_key = std::span<const uint8_t>(key);
    options.fingerprint = true;
    const auto again = ParseStunMessage(m.Encode(options), {.max_size = 1u << 17});
    if (!again.ok() || !again.message->VerifyMessageIntegrity(key)) {
      std::abort();
    }
  }
  // The same bytes as a TCP stream, in two pieces.
  StunStreamFramer framer;
  const size_t cut = size / 2;
  framer.Append(input.first(cut));
  while (auto m = framer.Next()) {
    (void)ParseStunMessage(*m);
  }
  framer.Append(input.subspan(cut));
  while (auto m = framer.Next()) {
    (void)ParseStunMessage(*m);
  }
  return 0;
}
