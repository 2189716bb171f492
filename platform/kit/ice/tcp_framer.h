// Cuts STUN messages out of a TCP byte stream (RFC 5766 framing: messages back to back;
// ChannelData frames, padded to 4 over TCP, are skipped).
// Thread affinity: a framer belongs to its connection and is used by one thread at a time (the
// gatherer's worker).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/kit/ice/stun_message.h"

namespace kit::ice {

class StunStreamFramer {
 public:
  explicit StunStreamFramer(size_t max_message = kStunMaxMessageSize) : m_max(max_message) {}

  // Adds received bytes. Returns false once the stream cannot be STUN framing (then it stays
  // broken and the connection should be dropped).
  bool Append(std::span<const uint8_t> bytes);
  // The next whole STUN message, if one is buffered.
  std::optional<std::vector<uint8_t>> Next();
  bool broken() const { return m_broken; }
  size_t buffered() const { return m_buffer.size() - m_start; }

 private:
  size_t m_max;
  std::vector<uint8_t> m_buffer;
  size_t m_start = 0;
  bool m_broken = false;
};

}  // namespace kit::ice
