// The kit's one retransmission schedule and its settings.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/kit/ice/socket_address.h"

#include "platform/kit/ice/stun_message.h"

namespace kit::ice {

using Clock = std::chrono::steady_clock;

// Every timing of the gatherer, in one place. Tests shorten them.
//
// The UDP schedule follows RFC 5389 section 7.2.1 in shape and is scaled to this tool's runs.
// There a request is sent at 0, RTO, 3 RTO, 7 RTO, ... (the gap doubles), Rc = 7 sends in all,
// and the transaction fails Rm = 16 RTO after the last send: with the recommended initial RTO of
// 500 ms, sends at 0, 0.5, 1.5, 3.5, 7.5, 15.5 and 31.5 s and failure at 39.5 s. That suits a
// long-lived agent; this tool makes one short run and must give its verdict within 4 s, so:
//   RTO (rto) 200 ms: the section wants the first RTO above 500 ms unless something else bounds
//     the traffic (as ICE's pacing does) or the network's capacity is known. Here the bound is
//     the whole run: one short run at a time, one transaction in flight per socket and server,
//     requests of about 100 bytes, at most 12 sends each and nothing after 4 s: under 1.2 kB
//     per socket and server, once. A first RTO below 500 ms only costs a spare datagram when the
//     round trip is longer; a lost one costs less time, which a 4 s run needs.
//   The gap doubles up to max_rto (300 ms) and then stays there, so that the sends spread over
//     the whole time. RFC 5389 7.2.1 only has the gap double; a ceiling this low rests on the
//     same allowance as the short first RTO (the traffic is bounded as counted above) and on the
//     4 s budget of the run, in which doubling gaps would leave a few sends and long silences.
//     (RFC 6298 2.5, about TCP, allows a ceiling on RTO only at 60 s or more: it is no ground.)
//   Rc (max_sends) 12: sends at 0, 0.2, 0.5, 0.8, ..., 3.2 s.
//   Rm analogue: the transaction fails at transaction_timeout (3.5 s), 0.3 s after the last
//     send; every transaction, follow-ups included, also ends by run_timeout (4 s), so a silent
//     server is judged at 3.5 s and the verdict comes within 4 s of the start of gathering.
// Why so many sends: with 30 % loss each way a send is answered with probability
// 0.7 * 0.7 = 0.49, so 12 sends miss with 0.51^12 = 0.0003 (Binding). A TURN Allocate needs two
// exchanges in turn (unauthenticated, then authenticated after the 401), both within the 4 s cap,
// where about 13 sends fit: it fails when fewer than two of them are answered, with
// 0.51^13 + 13 * 0.49 * 0.51^12 = 0.002. Every address has a socket for each of the two
// components and each tries on its own; the candidates kept are component 1's, so per address a
// healthy STUN+TURN pair passes a run with about 1 - 0.0003 - 0.002 = 0.998, and 19 or more runs
// of 20 with about 0.999. A wrong secret takes the same two exchanges (the second ending in a 401
// again) and is told as a refusal as often; component 2's socket only adds chances. With the
// former 3 sends (0, 0.5, 1.5 s) a Binding alone missed in 13 % of such runs.
struct Settings {
  // First retransmission gap; each later gap doubles up to max_rto.
  std::chrono::milliseconds rto{200};
  // The largest gap between two sends.
  std::chrono::milliseconds max_rto{300};
  // Sends per transaction over UDP, the first included. Over TCP there is one send.
  int max_sends = 12;
  // A transaction without an answer fails this long after it began.
  std::chrono::milliseconds transaction_timeout{3500};
  // A host name lookup that has not answered in this time counts as no answer.
  std::chrono::milliseconds resolve_timeout{3500};
  // Cap for the whole run: every transaction (the follow-ups after a 401 or 438 included) ends by
  // Start + run_timeout, whatever the servers do, so gathering always completes within it.
  std::chrono::milliseconds run_timeout{4000};
  // Close() waits at most this long for the answers to the releases (Refresh, LIFETIME 0) still
  // in flight, retransmitting them on the schedule above: 1 s lets an answer come back over a
  // path of 300 ms each way with sends to spare, and ends well inside the 2 s that the program
  // gives its orderly end after a signal.
  std::chrono::milliseconds close_timeout{1000};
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

  Clock::time_point start() const { return m_start; }
  Clock::time_point fail_at() const { return m_failAt; }
  // When the next send is due; nullopt once every send of the schedule is made.
  std::optional<Clock::time_point> next_send_at() const;
  // Records that the send due now was made.
  void OnSent();
  int sends() const { return m_sends; }
  // The next time anything is due (send or failure).
  Clock::time_point next_event() const;
  bool Expired(Clock::time_point now) const { return now >= m_failAt; }

 private:
  std::vector<std::chrono::milliseconds> m_offsets;
  Clock::time_point m_start;
  Clock::time_point m_failAt;
  int m_sends = 0;
};

// 96 random bits from the kernel's generator.
TransactionId NewTransactionId();

}  // namespace kit::ice
