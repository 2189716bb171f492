// Cuts STUN messages out of a TCP byte stream (RFC 5766 framing: messages back to back;
// ChannelData frames, padded to 4 over TCP, are skipped).
#ifndef KESTREL_PLATFORM_KIT_ICE_TCP_FRAMER_H_
#define KESTREL_PLATFORM_KIT_ICE_TCP_FRAMER_H_

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/kit/ice/stun_message.h"

namespace kit::ice {

class StunStreamFramer {
 public:
  explicit StunStreamFramer(size_t max_message = kStunMaxMessageSize) : max_(max_message) {}

  // Adds received bytes. Returns false once the stream cannot be STUN framing (then it stays
  // broken and the connection should be dropped).
  bool Append(std::span<const uint8_t> bytes);
  // The next whole STUN message, if one is buffered.
  std::optional<std::vector<uint8_t>> Next();
  bool broken() const { return broken_; }
  size_t buffered() const { return buffer_.size() - start_; }

 private:
  size_t max_;
  std::vector<uint8_t> buffer_;
  size_t start_ = 0;
  bool broken_ = false;
};

}  // namespace kit::ice

#endif  // KESTREL_PLATFORM_KIT_ICE_TCP_FRAMER_H_
