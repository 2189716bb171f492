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
// long-lived agent; this tool makes one short run and must give its verdict within a few
// seconds, so:
//   RTO (rto) 200 ms: the section wants the first RTO above 500 ms unless something else bounds
//     the traffic (as ICE's pacing does) or the network's capacity is known. Here the bound is
//     the whole run: one short run at a time, one transaction in flight per socket and server,
//     requests of about 100 bytes, at most 16 sends each and nothing after 4.5 s: under 1.6 kB
//     per socket and server, once. A first RTO below 500 ms only costs a spare datagram when the
//     round trip is longer; a lost one costs less time, which a short run needs.
//   The gap doubles up to max_rto (300 ms) and then stays there, so that the sends spread over
//     the whole time. RFC 5389 7.2.1 only has the gap double; a ceiling this low rests on the
//     same allowance as the short first RTO (the traffic is bounded as counted above) and on the
//     budget of the run, in which doubling gaps would leave a few sends and long silences.
//     (RFC 6298 2.5, about TCP, allows a ceiling on RTO only at 60 s or more: it is no ground.)
//   Rc (max_sends) 16: sends at 0, 0.2, 0.5, 0.8, ..., 3.2, 3.5, ..., 4.4 s; which of them go
//     out depends on the two bounds below.
// Two bounds, so that silence is judged as soon as before while a chain under way may finish:
//   Silence (transaction_timeout 3.5 s, run_timeout 4 s): a transaction of a server from which
//     nothing has come in this run fails 3.5 s after it began (0.3 s after its 12th send, at
//     3.2 s), and by Start + 4 s at the latest (a transaction that began late, after a name
//     lookup). A silent server is judged at 3.5 s, as the RFC's Rm counts from the last send.
//   Chain (chain_timeout 4.5 s): once anything has come from a server in this run (its TCP
//     connection made, a challenge or any other answer to one of its transactions), each of its
//     transactions, the ones already under way and the follow-ups after a 401, 438 or 437, runs
//     on to Start + 4.5 s (sends until 4.4 s for one that began at Start). A lossy link then
//     costs time, not a verdict: a chain whose 401 came at 2.9 s still has 1.6 s, six sends, for
//     its authenticated Allocate, where the former single 4 s bound left it 1.1 s.
//   The program's worst case: start-up (about 0.1 to 0.2 s, docs/performance.md, more on a
//     loaded machine), the chain's 4.5 s, then Close's wait for a release that gets no answer
//     (close_timeout, 1 s; e.g. a server that answered the first Allocate with a 401 and then
//     went silent): about 5.7 s, 1.3 s inside the 7 s of the program's autoexit watchdog. With
//     a 5 s chain that case took 6.8 s in the hostile test (harness included) on a loaded
//     machine: too close to 7 s.
// Why so many sends: with 30 % loss each way a send is answered with probability
// 0.7 * 0.7 = 0.49, so the 12 sends of the silence bound miss with 0.51^12 = 0.0003 (Binding). A
// TURN Allocate needs two exchanges in turn (unauthenticated, then authenticated after the 401);
// once the first is answered the chain runs to 4.5 s, where 16 sends fit: it fails when fewer
// than two of them are answered, with 0.51^16 + 16 * 0.49 * 0.51^15 = 0.0003 (under the former
// single 4 s bound, 13 sends: 0.002). Every address has a socket for each of the two components and
// each tries on its own; a relay or a mapped address of either serves the verdict. A wrong secret
// takes the same two exchanges (the second ending in a 401 again) and is told as a refusal as
// often. With the former 3 sends (0, 0.5, 1.5 s) a Binding alone missed in 13 % of such runs.
// TCP: one send per transaction (the kernel retransmits), and the same bounds; the connection
// counts inside them. The kernel sends a SYN again only 1 s and then 3 s after the first
// (RFC 6298 2.1 and 5.7): behind 30 % loss each way the first SYN and its SYN-ACK both arrive
// with 0.49 only, so about half the connections are not made in the first second, and a quarter
// not after the retry at 1 s; one left to the 3 s retry has 1.5 s for its Allocate chain. So
// a connection not made after tcp_second_connect (1 s) gets a second one from the same local
// address in parallel, whose own SYN and its retry at 2 s add two chances before 3 s; the first
// of the two made carries the Allocate and the other is closed before anything is sent on it, so
// the server makes no allocation for it (as Happy Eyeballs, RFC 8305, races connections; here
// over one address pair, for the kernel's slow first retries).
struct Settings {
  // First retransmission gap; each later gap doubles up to max_rto.
  std::chrono::milliseconds rto{200};
  // The largest gap between two sends.
  std::chrono::milliseconds max_rto{300};
  // Sends per transaction over UDP, the first included. Over TCP there is one send.
  int max_sends = 16;
  // Silence: a transaction of a server from which nothing has come fails this long after it
  // began ...
  std::chrono::milliseconds transaction_timeout{3500};
  // ... and by Start + run_timeout at the latest.
  std::chrono::milliseconds run_timeout{4000};
  // Chain: once something has come from a server, every transaction of its chains runs on to
  // Start + chain_timeout (the follow-ups after a 401, 438 or 437 included), and no later; so
  // gathering always completes within it, whatever the servers do.
  std::chrono::milliseconds chain_timeout{4500};
  // TCP: a connection not made this long after its transaction began gets a second one in
  // parallel, from the same local address.
  std::chrono::milliseconds tcp_second_connect{1000};
  // A host name lookup that has not answered in this time counts as no answer.
  std::chrono::milliseconds resolve_timeout{3500};
  // An Allocate answered 437 (RFC 5766 6.4) is redone from a fresh UDP port, a new one each time,
  // within the chain's bound and at most this many times per host socket: a server that answers
  // 437 to everything cannot make the run open sockets without end. Linux picks an ephemeral
  // port at random among about 28,000, so a fresh port meets an allocation of an earlier run in
  // about 1 of 500 tries under a busy soak (measured: 0.21 %), and four in a row practically never.
  int max_fresh_ports = 4;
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

// The times, counted from the start of a transaction, at which a UDP request may be sent: at most
// max_sends, all before the longer of the two bounds (transaction_timeout, chain_timeout).
std::vector<std::chrono::milliseconds> SendOffsets(const Settings& settings);

// The schedule of one transaction: when to (re)send and when it fails.
class RetransmitTimer {
 public:
  // A timer with nothing scheduled (already expired); assign a real one before use.
  RetransmitTimer() = default;
  // `reliable` (TCP): a single send. It fails transaction_timeout after `start`, or at `cap`
  // when that is earlier.
  RetransmitTimer(const Settings& settings, Clock::time_point start, bool reliable,
                  std::optional<Clock::time_point> cap = std::nullopt);
  // Moves the failure to `failAt` when that is later (the chain's bound once the server has
  // answered); the sends of the schedule before it go out.
  void ExtendTo(Clock::time_point failAt);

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
