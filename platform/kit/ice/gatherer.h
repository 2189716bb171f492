// The kit's ICE gatherer: host, server-reflexive (STUN) and relayed (TURN) candidates for every
// usable local address, components 1 and 2, through our own STUN/TURN client.
//
// Threads: Start() starts one worker thread per gatherer; it runs a poll() loop over every
// socket of the run and makes EVERY callback (candidate, state, outcome). Callbacks must not
// block for long and must not call Close() (Close joins the worker; from the worker it only asks
// it to stop). Close() may be called from any other thread, any number of times.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/kit/ice/candidate.h"
#include "platform/kit/ice/socket_address.h"
#include "platform/kit/ice/transaction.h"

namespace kit::ice {

enum class ServerKind { kStun, kTurn };

struct ServerConfig {
  ServerKind kind = ServerKind::kStun;
  // A host name, an IPv4 literal or an IPv6 literal (brackets allowed).
  std::string host;
  uint16_t port = 3478;
  // TURN only: reach the server over TCP (RFC 5766 framing). STUN Binding is always over UDP.
  bool tcp = false;
  // TURN only: long-term credentials.
  std::string username;
  std::string password;

  // "host:port", IPv6 in brackets.
  std::string ToString() const { return FormatHostPort(host, port); }
};

enum class GatheringState { kNew, kGathering, kComplete };

// How one server answered (or did not) for one local socket. Reported once per ended Binding or
// Allocate (the 401 that leads to the authenticated retry is not an end, nor is a 437 that leads to
// a retry from a fresh UDP port), and once per server whose name could not be resolved or that has
// no local address of its family or whose user name is too long to send (component 0, no local
// address). `local` is the address of the socket that ended the transaction.
struct ServerOutcome {
  enum class Result {
    kSuccess,          // candidate made
    kAuthFailed,       // 401 to the authenticated Allocate: wrong credentials
    kErrorResponse,    // another error response (error_code, reason)
    kTimeout,          // no answer within the schedule (waited)
    kResolveFailed,    // no address for the host name (or none in time)
    kConnectFailed,    // TCP connection refused, reset or closed
    kBadResponse,      // an answer that could not be used (no REALM/NONCE in a 401, no address, a
                       // mapped address of another family or unspecified, an Allocate success
                       // whose relayed address is unspecified, multicast, on port 0 or IPv6 over
                       // IPv4, no STUN framing, …)
    kNoLocalAddress,   // the server has addresses, but no local socket of any of their families
    kUserNameTooLong,  // TURN: not asked, the user name does not fit a USERNAME attribute
  };
  size_t server_index = 0;  // index in the list given to Start()
  std::string server;       // ServerConfig::ToString()
  ServerKind kind = ServerKind::kStun;
  bool authenticated = false;  // the ended request carried the long-term credentials
  int component = 0;
  SocketAddress local;  // the socket's bound address (empty for a server-wide outcome)
  Result result = Result::kTimeout;
  int error_code = 0;
  std::string reason;
  // kTimeout: how long the ended transaction waited for an answer, and whether it was over TCP
  // and the connection was never made.
  std::chrono::milliseconds waited{0};
  bool no_tcp_connection = false;
  // kSuccess of an Allocate: the relayed address, and whether the success carried the address the
  // server saw the client at (XOR-MAPPED-ADDRESS, RFC 5766 6.3). Without it the relayed
  // candidate's related address is the socket's own.
  SocketAddress relayed;
  bool mapped_address = false;
};

struct GathererCallbacks {
  std::function<void(const Candidate&)> on_candidate;
  std::function<void(GatheringState)> on_state;
  std::function<void(const ServerOutcome&)> on_outcome;  // optional
};

// Counters for tests and logs (readable from any thread).
struct GathererStats {
  int allocations = 0;          // Allocate successes
  int refreshes_sent = 0;       // releases started (Refresh with LIFETIME 0)
  int refreshes_succeeded = 0;  // … answered with success: the allocation is released
  int refreshes_failed = 0;     // … refused, or unanswered in time (each told to the log sink)
  int dropped = 0;              // received messages dropped (malformed, unknown id, …)
};

class Gatherer {
 public:
  explicit Gatherer(Settings settings = {});
  ~Gatherer();  // Close()
  Gatherer(const Gatherer&) = delete;
  Gatherer& operator=(const Gatherer&) = delete;

  // Starts gathering. The state goes to "gathering" at once (on the worker), and to "complete"
  // when every lookup and every transaction has ended: by 3.5 s for a server from which nothing
  // came (Settings::transaction_timeout, run_timeout), and always within Settings::chain_timeout
  // (4.5 s) with the default settings. Returns false when already started or closed, or when
  // the system refuses what gathering needs (start_error() then says what); no callback comes then.
  bool Start(std::vector<ServerConfig> servers, GathererCallbacks callbacks);
  // Why the last Start returned false; empty when it did not.
  std::string start_error() const;

  // Stops every transaction, waits at most Settings::close_timeout for the releases still in
  // flight (each allocation's release, a Refresh with LIFETIME 0, begins as soon as it is
  // granted; an authenticated Allocate still unanswered gets one at once), closes the sockets and
  // joins the worker. If gathering had not completed, "complete" is reported exactly once during
  // Close. After Close returns no callback comes. Idempotent.
  void Close();

  GatheringState state() const;
  GathererStats stats() const;

 private:
  class Impl;
  std::shared_ptr<Impl> m_impl;
};

}  // namespace kit::ice
