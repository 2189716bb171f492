/*
 * Builds the UDP resend offsets from Settings, turns them into one transaction's send and failure
 * times, and draws transaction ids from the kernel's generator. A RetransmitTimer is made once;
 * the caller then reads next_send_at or next_event, calls OnSent after each send, and may move the
 * failure later with ExtendTo.
 */
#include "platform/kit/ice/transaction.h"

#include <sys/random.h>

#include <algorithm>
#include <random>

namespace kit::ice {

std::vector<std::chrono::milliseconds> SendOffsets(const Settings& settings) {
  std::vector<std::chrono::milliseconds> out;
  std::chrono::milliseconds at{0};
  std::chrono::milliseconds gap = settings.rto;
  const auto window = std::max(settings.transaction_timeout, settings.chain_timeout);
  for (int i = 0; i < settings.max_sends; ++i) {
    // The first offset is always kept, so even a zero window gives one send.
    if (i > 0 && at >= window) {
      break;
    }
    out.push_back(at);
    at += gap;
    // With the defaults this gives 0, 200, 500, 800 ms and then every 300 ms up to 4400 ms: 16
    // sends, all under the 4500 ms window. The max stops a max_rto below rto from shrinking the
    // gap under rto.
    gap = std::min(gap * 2, std::max(settings.max_rto, settings.rto));
  }
  // This is reached only when max_sends is zero or negative.
  if (out.empty()) {
    out.push_back(std::chrono::milliseconds{0});
  }
  return out;
}

RetransmitTimer::RetransmitTimer(const Settings& settings, Clock::time_point start, bool reliable,
                                 std::optional<Clock::time_point> cap)
    : m_offsets(SendOffsets(settings)), m_start(start) {
  if (reliable) {
    m_offsets.resize(1);
  }
  m_failAt = start + settings.transaction_timeout;
  if (cap && *cap < m_failAt) {
    // A cap already in the past makes the transaction fail at start, not before it.
    m_failAt = std::max(*cap, start);
  }
}

std::optional<Clock::time_point> RetransmitTimer::next_send_at() const {
  if (m_sends >= static_cast<int>(m_offsets.size())) {
    return std::nullopt;
  }
  const auto at = m_start + m_offsets[static_cast<size_t>(m_sends)];
  // The first send is returned even when failure is already due; later sends stop at m_failAt.
  if (m_sends > 0 && at >= m_failAt) {
    return std::nullopt;
  }
  return at;
}

void RetransmitTimer::ExtendTo(Clock::time_point failAt) {
  m_failAt = std::max(m_failAt, failAt);
}

void RetransmitTimer::OnSent() {
  ++m_sends;
}

Clock::time_point RetransmitTimer::next_event() const {
  const auto send = next_send_at();
  return send ? std::min(*send, m_failAt) : m_failAt;
}

TransactionId NewTransactionId() {
  TransactionId id{};
  size_t got = 0;
  while (got < id.size()) {
    const ssize_t n = getrandom(id.data() + got, id.size() - got, 0);
    // Short reads continue from got. An error or zero bytes ends the loop, and the fallback then
    // rewrites every byte of the id.
    if (n <= 0) {
      break;
    }
    got += static_cast<size_t>(n);
  }
  if (got < id.size()) {  // getrandom is not expected to fail; never leave the id predictable
    std::random_device rd;
    for (auto& b : id) {
      b = static_cast<uint8_t>(rd());
    }
  }
  return id;
}

}  // namespace kit::ice
