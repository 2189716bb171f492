#include "platform/kit/ice/tcp_framer.h"

namespace kit::ice {

bool StunStreamFramer::Append(std::span<const uint8_t> bytes) {
  if (broken_)
    return false;
  if (start_ > 0 && start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  // The caller drains Next() after each Append, so at most one partial frame (ChannelData: at
  // most 64 KiB) plus one read is ever held.
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return !broken_;
}

std::optional<std::vector<uint8_t>> StunStreamFramer::Next() {
  while (!broken_) {
    const size_t avail = buffered();
    if (avail < 4)
      return std::nullopt;
    const uint8_t* p = buffer_.data() + start_;
    const size_t length = (static_cast<size_t>(p[2]) << 8) | p[3];
    size_t frame = 0;
    bool is_stun = false;
    switch (p[0] >> 6) {
      case 0:  // STUN
        if (length % 4 != 0 || kStunHeaderSize + length > max_) {
          broken_ = true;
          return std::nullopt;
        }
        frame = kStunHeaderSize + length;
        is_stun = true;
        break;
      case 1:  // ChannelData, padded to 4 over TCP
        frame = (4 + length + 3) & ~size_t{3};
        break;
      default:
        broken_ = true;
        return std::nullopt;
    }
    if (avail < frame) {
      if (start_ > 0) {  // compact so the buffer does not grow without bound
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(start_));
        start_ = 0;
      }
      return std::nullopt;
    }
    std::vector<uint8_t> out(buffer_.begin() + static_cast<ptrdiff_t>(start_),
                             buffer_.begin() + static_cast<ptrdiff_t>(start_ + frame));
    start_ += frame;
    if (is_stun)
      return out;
  }
  return std::nullopt;
}

}  // namespace kit::ice
