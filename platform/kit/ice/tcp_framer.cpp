#include "platform/kit/ice/tcp_framer.h"

namespace kit::ice {

bool StunStreamFramer::Append(std::span<const uint8_t> bytes) {
  if (m_broken) {
    return false;
  }
  if (m_start > 0 && m_start == m_buffer.size()) {
    m_buffer.clear();
    m_start = 0;
  }
  // The caller drains Next() after each Append, so at most one partial frame (ChannelData: at
  // most 64 KiB) plus one read is ever held.
  m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
  return !m_broken;
}

std::optional<std::vector<uint8_t>> StunStreamFramer::Next() {
  while (!m_broken) {
    const size_t avail = buffered();
    if (avail < 4) {
      return std::nullopt;
    }
    const uint8_t* p = m_buffer.data() + m_start;
    const size_t length = (static_cast<size_t>(p[2]) << 8) | p[3];
    size_t frame = 0;
    bool is_stun = false;
    switch (p[0] >> 6) {
      case 0:  // STUN
        if (length % 4 != 0 || kStunHeaderSize + length > m_max) {
          m_broken = true;
          return std::nullopt;
        }
        frame = kStunHeaderSize + length;
        is_stun = true;
        break;
      case 1:  // ChannelData, padded to 4 over TCP
        frame = (4 + length + 3) & ~size_t{3};
        break;
      default:
        m_broken = true;
        return std::nullopt;
    }
    if (avail < frame) {
      if (m_start > 0) {  // compact so the buffer does not grow without bound
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<ptrdiff_t>(m_start));
        m_start = 0;
      }
      return std::nullopt;
    }
    std::vector<uint8_t> out(m_buffer.begin() + static_cast<ptrdiff_t>(m_start),
                             m_buffer.begin() + static_cast<ptrdiff_t>(m_start + frame));
    m_start += frame;
    if (is_stun) {
      return out;
    }
  }
  return std::nullopt;
}

}  // namespace kit::ice
