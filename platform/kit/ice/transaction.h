// The kit's one retransmission schedule and its settings.
#ifndef KESTREL_PLATFORM_KIT_ICE_TRANSACTION_H_
#define KESTREL_PLATFORM_KIT_ICE_TRANSACTION_H_

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/kit/ice/socket_address.h"

#include "platform/kit/ice/stun_message.h"

namespace kit::ice {

using Clock = std::chrono::steady_clock;

// Every timing of the gatherer, in one place. The defaults are the contract of DESIGN.md: RTO
// 500 ms, sends at 0, 0.5 and 1.5 s, the transaction fails at 3.5 s. Tests shorten them.
struct Settings {
  // First retransmission gap; each later gap doubles (RFC 5389 7.2.1).
  std::chrono::milliseconds rto{500};
  // Sends per transaction over UDP, the first included. Over TCP there is one send.
  int max_sends = 3;
  // A transaction without an answer fails this long after it began.
  std::chrono::milliseconds transaction_timeout{3500};
  // A host name lookup that has not answered in this time counts as no answer.
  std::chrono::milliseconds resolve_timeout{3500};
  // Cap for the whole run: every transaction (the follow-ups after a 401 or 438 included) ends by
  // Start + run_timeout, whatever the servers do, so gathering always completes within it.
  std::chrono::milliseconds run_timeout{4000};
  // Close() waits at most this long for the answers to its Refresh (LIFETIME 0) requests.
  std::chrono::milliseconds close_timeout{500};
  // SOFTWARE attribute put in every request; empty for none.
  std::string software = "Kestrel";
  // Gather on loopback addresses too (for tests on hosts without any other interface).
  bool include_loopback = false;
  // Looks a host name up on a lookup thread: the addresses, or none and a reason in *error.
  // Empty: the system's resolver (getaddrinfo). Tests put a stand-in here, so that no name query
  // leaves the machine.
  std::function<std::vector<SocketAddress>(const std::string& host, std::string* error)> resolver;
  // Creates a socket as socket(2) does: a descriptor, or -1 and errno. Empty: socket(2). Tests
  // put a stand-in here that fails as a system out of descriptors or buffers does.
  std::function<int(int domain, int type, int protocol)> create_socket;
};

// The times, counted from the start of a transaction, at which a UDP request is sent.
std::vector<std::chrono::milliseconds> SendOffsets(const Settings& settings);

// The schedule of one transaction: when to (re)send and when it fails.
class RetransmitTimer {
 public:
  // A timer with nothing scheduled (already expired); assign a real one before use.
  RetransmitTimer() = default;
  // `reliable` (TCP): a single send. `cap`: a time the transaction must not outlive.
  RetransmitTimer(const Settings& settings, Clock::time_point start, bool reliable,
                  std::optional<Clock::time_point> cap = std::nullopt);

  Clock::time_point start() const { return start_; }
  Clock::time_point fail_at() const { return fail_at_; }
  // When the next send is due; nullopt once every send of the schedule is made.
  std::optional<Clock::time_point> next_send_at() const;
  // Records that the send due now was made.
  void OnSent();
  int sends() const { return sends_; }
  // The next time anything is due (send or failure).
  Clock::time_point next_event() const;
  bool Expired(Clock::time_point now) const { return now >= fail_at_; }

 private:
  std::vector<std::chrono::milliseconds> offsets_;
  Clock::time_point start_;
  Clock::time_point fail_at_;
  int sends_ = 0;
};

// 96 random bits from the kernel's generator.
TransactionId NewTransactionId();

}  // namespace kit::ice

#endif  // KESTREL_PLATFORM_KIT_ICE_TRANSACTION_H_
