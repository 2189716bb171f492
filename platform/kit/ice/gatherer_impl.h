// The gatherer's inside, shared by the files that each hold one of its jobs:
//   gatherer.cpp           the public object: Start, Close, state and counters (any thread)
//   gatherer_loop.cpp      the worker loop: poll(), timers, completion, the close sequence
//   gatherer_servers.cpp   each server: its name lookup, then its transactions on every socket
//   transaction_table.cpp  requests in flight: making, sending and ending them
//   gatherer_receive.cpp   what comes in: UDP datagrams, TCP streams, Binding responses
//   turn_allocation.cpp    TURN Allocate (401/438/437) and its release by Refresh
//
// Thread affinity: the members above "Worker-only" are for Start/Close from any thread but the
// worker (under m_controlMutex, or atomic); everything else runs on the worker thread only, which
// worker-only functions assert.
#pragma once

#include <atomic>
#include <cassert>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/kit/ice/endpoint.h"
#include "platform/kit/ice/gatherer.h"
#include "platform/kit/ice/name_lookup.h"
#include "platform/kit/ice/socket_opener.h"
#include "platform/kit/ice/waker.h"

namespace kit::ice {

// Plain structs read field by field: snake_case fields without a prefix (CONTRIBUTING).
struct GatherServer {
  ServerConfig config;
  size_t index = 0;
  std::string text;
  enum class State { kResolving, kReady, kFailed } state = State::kResolving;
  std::shared_ptr<NameLookup> lookup;
  Clock::time_point lookup_deadline;
  std::vector<SocketAddress> addresses;
  // Something came from it in this run (a TCP connection made, an answer to one of its
  // transactions): its transactions may run on to the chain's bound (Settings::chain_timeout).
  bool answered = false;
};

enum class TxKind { kBinding, kAllocate, kRefresh };

// A request in flight. It lives in the table (m_transactions) while it waits; whoever handles it
// (an answer, its timer, its failed connection, the close) takes it out first and owns it.
struct GatherTransaction {
  TransactionId id{};
  TxKind kind = TxKind::kBinding;
  size_t server = 0;
  Endpoint* endpoint = nullptr;  // the socket or connection it is sent on
  // TCP, not yet sent: a second connection to the same server, tried in parallel once the first
  // has not been made after Settings::tcp_second_connect; the first of the two made carries it.
  Endpoint* spare = nullptr;
  bool spare_tried = false;
  SocketAddress server_address;
  std::vector<uint8_t> bytes;
  RetransmitTimer timer;
  // Long-term credentials (Allocate after a 401, Refresh).
  bool authenticated = false;
  int stale_retries = 0;
  // Allocate: how many fresh UDP ports the exchange has been redone from after a 437.
  int fresh_ports = 0;
  std::string realm;
  std::string nonce;
  std::vector<uint8_t> key;
  // Closing: no more sends or callbacks; an Allocate success is still released.
  bool abandoned = false;
  size_t allocation = 0;  // Refresh: index into m_allocations
};

// An allocation to release: one the server granted, or one it may have made (an authenticated
// Allocate that got no answer, or whose answer the closing run no longer waits for).
struct Allocation {
  size_t server = 0;
  Endpoint* endpoint = nullptr;
  SocketAddress server_address;
  std::string username;
  // The long-term credentials of the Allocate that made it; `authenticated` is false when the
  // server granted it without a challenge (no realm or nonce to send).
  bool authenticated = false;
  std::string realm;
  std::string nonce;
  std::vector<uint8_t> key;
  SocketAddress relayed;  // empty when not confirmed
  bool confirmed = true;  // false: the server may have made it (no answer was seen)
  enum class Release { kPending, kInFlight, kReleased, kFailed } release = Release::kPending;
};

// A TCP connection that failed; its transactions are ended after the walk that saw it fail.
struct FailedConnection {
  Endpoint* endpoint = nullptr;
  std::string reason;
  ServerOutcome::Result result = ServerOutcome::Result::kConnectFailed;
};

class Gatherer::Impl : public std::enable_shared_from_this<Gatherer::Impl> {
 public:
  explicit Impl(Settings settings)
      : m_settings(std::move(settings)), m_sockets(m_settings.create_socket) {}

  // gatherer.cpp: any thread but the worker.
  bool Start(std::vector<ServerConfig> servers, GathererCallbacks callbacks);
  std::string startError() const;
  void Close();
  void JoinOrDetachOnDestruction();
  bool OnWorker() const { return m_workerId.load() == std::this_thread::get_id(); }
  GatheringState state() const { return m_state.load(); }
  GathererStats stats() const;

 private:
  // gatherer_loop.cpp
  void Run();
  void Loop();
  void PollOnce();
  int PollTimeoutMs(Clock::time_point now) const;
  bool GatheringDone() const;
  void ProcessTimers(Clock::time_point now);
  void CloseSequence();
  bool CloseWaitDone() const;
  void SetState(GatheringState state);
  void EmitCandidate(Candidate c, uint32_t localPreference);
  void EmitOutcome(const ServerOutcome& o);

  // gatherer_servers.cpp
  void OpenLocalSockets();
  void BeginServer(GatherServer& s);
  void FailServer(GatherServer& s, const std::string& reason);
  // One outcome for the server as a whole (no local socket: its name, its family, its user name).
  void EmitServerOutcome(const GatherServer& s, ServerOutcome::Result result,
                         const std::string& reason);
  void PollLookups(Clock::time_point now);
  void StartTransactions(GatherServer& s);

  // transaction_table.cpp
  ServerOutcome OutcomeFor(size_t server, const Endpoint& endpoint) const;
  ServerOutcome OutcomeFor(const GatherTransaction& t) const;
  // A transaction not yet in the table. Its schedule begins now and fails by `cap` (none: the
  // run's silence cap), or at the chain's bound once its server has answered; `previous` (a
  // follow-up's predecessor, or a seed) gives it its credentials and counts.
  GatherTransaction MakeTransaction(TxKind kind, size_t server, Endpoint* endpoint,
                                    const SocketAddress& serverAddress,
                                    const GatherTransaction* previous = nullptr,
                                    std::optional<Clock::time_point> cap = std::nullopt);
  // Gives t a fresh id and its request, makes its first send now when `sendNow`, and puts it in
  // the table.
  void Insert(GatherTransaction t, bool sendNow);
  // Takes a transaction out of the table; the caller owns it from then on. None when it is not
  // there.
  std::optional<GatherTransaction> Take(TransactionId id);
  // Puts back a transaction that was taken out and goes on waiting (its answer dropped).
  void PutBack(GatherTransaction t);
  void BuildRequest(GatherTransaction& t);
  // Records the send due now and makes it. Never ends a transaction: a TCP connection that fails
  // on it is ended later by EndFailedConnections.
  void Send(GatherTransaction& t);
  // Ends a transaction already out of the table. `outcome` is reported unless the run is closing,
  // the transaction was abandoned, or it is a Refresh.
  void End(GatherTransaction t, std::optional<ServerOutcome> outcome);
  // Something came from the server: its transactions may run on to the chain's bound.
  void MarkAnswered(size_t server);

  // gatherer_receive.cpp
  void ReadUdp(size_t index);
  void HandleTcp(size_t index, short revents);
  void ReadTcp(size_t index);
  void FlushTcp(Endpoint& conn);
  // Closes the connection and queues its transactions to end: a failure found while a caller
  // walks the transactions (a send, a read) must not erase what it walks.
  void TcpFailed(Endpoint& conn, const std::string& reason,
                 ServerOutcome::Result result = ServerOutcome::Result::kConnectFailed);
  // Ends the transactions of the connections that failed since the last call (a transaction with
  // a second connection still trying goes on with it). Called only where no transaction is
  // referenced: after the timers' walk and after a poll round's input.
  void EndFailedConnections();
  // A second connection for a TCP transaction whose first is not made in time (once).
  void TrySecondConnection(GatherTransaction& t, Clock::time_point now);
  // conn is made: the transaction waiting on it (or on it as its second) keeps it, and the other
  // attempt is closed.
  void OnConnected(Endpoint& conn);
  void HandleMessage(std::span<const uint8_t> data, const Endpoint& endpoint,
                     const SocketAddress& source);
  void OnBindingResponse(GatherTransaction t, const StunMessage& m);

  // turn_allocation.cpp
  void OnAllocateResponse(GatherTransaction t, const StunMessage& m);
  void OnAllocateError(GatherTransaction t, const StunMessage& m);
  // The follow-up with the long-term credentials of a 401 or 438; t ends without an outcome.
  void RetryAuthenticated(GatherTransaction t, const std::string& realm, const std::string& nonce,
                          bool stale);
  // After a 437: the Allocate exchange anew from a fresh UDP port. False when not retried (t is
  // then the caller's to end).
  bool RetryFromFreshSocket(const GatherTransaction& t);
  void OnRefreshResponse(GatherTransaction t, const StunMessage& m);
  // Records an allocation made by the Allocate t: granted with `relayed`, or (none) one the
  // server may have made. Returns its index.
  size_t AddAllocation(const GatherTransaction& t, std::optional<SocketAddress> relayed);
  // Releases an allocation the server may have made for an authenticated Allocate that ends now
  // without an answer.
  void ReleaseUnanswered(const GatherTransaction& t);
  void StartRefresh(size_t allocation);
  // When a release must end: its own schedule, or the close wait once closing.
  Clock::time_point ReleaseCap() const;
  // A release that ended without releasing: a line to the kit's log. kRefused: the server
  // answered it with an error; kNotConfirmed: it went out and no answer that says it was done
  // came (the server may well have released it; only its answer is missing).
  enum class ReleaseEnd { kRefused, kNotConfirmed };
  void ReleaseFailed(const GatherTransaction& t, ReleaseEnd how, const std::string& why);

  const Settings m_settings;
  GathererCallbacks m_callbacks;
  const std::shared_ptr<Waker> m_waker = std::make_shared<Waker>();

  mutable std::mutex m_controlMutex;  // Start/Close
  std::string m_startError;           // guarded by m_controlMutex
  bool m_started = false;
  bool m_closed = false;
  std::thread m_worker;
  std::atomic<std::thread::id> m_workerId{};
  std::atomic<bool> m_closing{false};
  std::atomic<GatheringState> m_state{GatheringState::kNew};

  std::atomic<int> m_allocationsCount{0};
  std::atomic<int> m_refreshesSent{0};
  std::atomic<int> m_refreshesSucceeded{0};
  std::atomic<int> m_refreshesFailed{0};
  std::atomic<int> m_dropped{0};

  // Worker-only from here.
  bool m_callbacksEnabled = true;
  bool m_closingPhase = false;
  Clock::time_point m_start;
  Clock::time_point m_runDeadline;    // silence cap: Start + run_timeout
  Clock::time_point m_chainDeadline;  // Start + chain_timeout
  Clock::time_point m_closeDeadline;
  std::vector<GatherServer> m_servers;
  SocketOpener m_sockets;
  // Two lists so that poll() sees the UDP sockets first, each in the order it was opened.
  std::vector<std::unique_ptr<Endpoint>> m_udp;
  std::vector<std::unique_ptr<Endpoint>> m_tcp;
  std::map<TransactionId, GatherTransaction> m_transactions;
  std::vector<Allocation> m_allocations;
  std::vector<FailedConnection> m_failedConnections;
};

}  // namespace kit::ice
