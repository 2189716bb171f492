// TURN allocations (RFC 5766): the Allocate exchange with its follow-ups (401: retry with the
// long-term credentials; 438: once more with the fresh nonce; 437: once from a fresh UDP port),
// the relayed candidate, and the release of every allocation by a Refresh with LIFETIME 0.
#include "platform/kit/ice/gatherer_impl.h"
#include "platform/kit/ice/log_sink.h"
#include "platform/kit/ice/stun_crypto.h"

namespace kit::ice {
namespace {

// Why an Allocate success cannot be used, or null when it can. An unspecified or multicast relayed
// address reaches no peer, and an unspecified mapped address says nothing of where the server saw
// the client. The request carries no REQUESTED-ADDRESS-FAMILY, so over IPv4 it asks for an IPv4
// relayed address (RFC 6156 4.2); over IPv6 either family is taken, since a server whose relay
// addresses are IPv6 gives one of those.
const char* UnusableAllocateSuccess(const SocketAddress& relayed,
                                    const std::optional<SocketAddress>& mapped,
                                    const Endpoint& via) {
  if (relayed.is_unspecified()) {
    return "Allocate success with an unspecified relayed address";
  }
  if (relayed.is_multicast()) {
    return "Allocate success with a multicast relayed address";
  }
  if (via.base().is_ipv4() && !relayed.is_ipv4()) {
    return "Allocate success with a relayed address of another family";
  }
  if (mapped && mapped->is_unspecified()) {
    return "Allocate success with an unspecified mapped address";
  }
  return nullptr;
}

}  // namespace

void Gatherer::Impl::RetryAuthenticated(GatherTransaction& t, const std::string& realm,
                                        const std::string& nonce, bool stale) {
  assert(OnWorker());
  GatherTransaction previous = t;
  previous.authenticated = true;
  previous.realm = realm;
  previous.nonce = nonce;
  if (stale) {
    ++previous.staleRetries;
  }
  const auto& cfg = m_servers[t.server].config;
  previous.key = LongTermKey(cfg.username, realm, cfg.password);
  const auto cap = t.kind == TxKind::kRefresh ? std::optional(ReleaseCap()) : std::nullopt;
  const TransactionId oldId = t.id;
  GatherTransaction& next = NewTransaction(previous.kind, previous.server, previous.endpoint,
                                           previous.serverAddress, &previous, cap);
  next.abandoned = previous.abandoned;
  m_transactions.erase(oldId);  // ended without an outcome: the retry carries on
  // Send at once (UDP), or as soon as the connection can take it (TCP).
  Send(next);
}

// RFC 5766 6.4: a 437 (Allocation Mismatch) means the server sees this 5-tuple as already in use
// (e.g. an allocation it has not yet dropped after a LIFETIME 0 Refresh of an earlier run that
// had the same local port), and "the client might choose to try again using a different client
// transport address". Over UDP, once per Allocate: the whole exchange (unauthenticated request,
// 401, authenticated request) is redone from a fresh port on the same local address (same
// component, interface and local preference), within the run's cap. The ended Allocate reports no
// outcome: the retry carries on. False when not retried.
bool Gatherer::Impl::RetryFromFreshSocket(const GatherTransaction& t) {
  assert(OnWorker());
  const Endpoint& old = *t.endpoint;
  if (old.tcp() || t.mismatchRetried || t.abandoned || m_closingPhase) {
    return false;
  }
  auto fresh = Endpoint::OpenUdp(m_sockets, old.base(), old.ifname(), old.component(),
                                 old.localPreference(), /*allocateRetry=*/true);
  if (!fresh) {
    return false;
  }
  m_udp.push_back(std::move(fresh));
  GatherTransaction seed;
  seed.mismatchRetried = true;
  const size_t server = t.server;
  const SocketAddress serverAddress = t.serverAddress;
  const TransactionId ended = t.id;
  m_transactions.erase(ended);  // `t` is gone from here on
  GatherTransaction& next =
      NewTransaction(TxKind::kAllocate, server, m_udp.back().get(), serverAddress, &seed);
  Send(next);
  return true;
}

void Gatherer::Impl::OnAllocateError(GatherTransaction& t, const StunMessage& m) {
  ServerOutcome o = OutcomeFor(t);
  const auto error = m.GetErrorCode();
  const int code = error ? error->code : 0;
  o.error_code = code;
  o.reason = error ? error->reason : "error response without ERROR-CODE";
  const auto realm = m.GetString(stun_attr::kRealm);
  const auto nonce = m.GetString(stun_attr::kNonce);
  if (code == 401 && !t.authenticated) {
    if (!realm || !nonce || t.abandoned) {
      o.result = ServerOutcome::Result::kBadResponse;
      if (!realm || !nonce) {
        o.reason = "401 without REALM or NONCE";
      }
      End(t.id, o);
      return;
    }
    RetryAuthenticated(t, *realm, *nonce, false);
    return;
  }
  if (code == 438 && t.authenticated && t.staleRetries == 0 && nonce && !t.abandoned) {
    RetryAuthenticated(t, realm.value_or(t.realm), *nonce, true);
    return;
  }
  if (code == 437 && RetryFromFreshSocket(t)) {
    return;
  }
  o.result =
      code == 401 ? ServerOutcome::Result::kAuthFailed : ServerOutcome::Result::kErrorResponse;
  End(t.id, o);
}

void Gatherer::Impl::OnAllocateResponse(GatherTransaction& t, const StunMessage& m) {
  assert(OnWorker());
  if (m.message_class() == StunClass::kErrorResponse) {
    OnAllocateError(t, m);
    return;
  }
  // Success. To an authenticated request it must carry a valid MESSAGE-INTEGRITY, otherwise it
  // is discarded as if never received (RFC 5389 10.2.3).
  if (t.authenticated && !m.VerifyMessageIntegrity(t.key)) {
    ++m_dropped;
    return;
  }
  ServerOutcome o = OutcomeFor(t);
  const auto relayed = m.GetXorAddress(stun_attr::kXorRelayedAddress);
  if (!relayed) {
    o.result = ServerOutcome::Result::kBadResponse;
    o.reason = "Allocate success without XOR-RELAYED-ADDRESS";
    End(t.id, o);
    return;
  }
  const auto mapped = m.GetXorAddress(stun_attr::kXorMappedAddress);
  const size_t allocation = AddAllocation(t, *relayed);
  ++m_allocationsCount;
  if (t.abandoned || m_closingPhase) {
    End(t.id, std::nullopt);
    StartRefresh(allocation);
    return;
  }
  const Endpoint& via = *t.endpoint;
  // The server made an allocation all the same: released at once, as a usable one is.
  if (const char* unusable = UnusableAllocateSuccess(*relayed, mapped, via)) {
    o.result = ServerOutcome::Result::kBadResponse;
    o.reason = unusable;
    End(t.id, o);
    StartRefresh(allocation);
    return;
  }
  Candidate c;
  c.component = via.component();
  c.type = std::string(kRelayType);
  c.address = *relayed;
  c.related_address = mapped ? *mapped : via.base();
  c.network_name = via.ifname();
  c.relay_protocol = via.tcp() ? "tcp" : "udp";
  c.foundation = CandidateFoundation(kRelayType, via.base(), t.serverAddress,
                                     via.tcp() ? "udp/tcp" : "udp/udp");
  c.server = m_servers[t.server].text;
  EmitCandidate(std::move(c), via.localPreference());
  o.result = ServerOutcome::Result::kSuccess;
  o.relayed = *relayed;
  o.mapped_address = mapped.has_value();
  End(t.id, o);
  // The candidate is out, and the tool asks no more of the allocation: released at once, long
  // before the time-limited user name expires and with time to retransmit before any Close.
  StartRefresh(allocation);
}

void Gatherer::Impl::OnRefreshResponse(GatherTransaction& t, const StunMessage& m) {
  assert(OnWorker());
  Allocation& a = m_allocations[t.allocation];
  if (m.message_class() == StunClass::kErrorResponse) {
    const auto error = m.GetErrorCode();
    const int code = error ? error->code : 0;
    const auto realm = m.GetString(stun_attr::kRealm);
    const auto nonce = m.GetString(stun_attr::kNonce);
    // 401 (a server that asked for no credentials may still want them on a Refresh) or 438
    // (stale nonce): once more with the realm and nonce of that answer.
    const bool challenge = (code == 401 && realm) || (code == 438 && (realm || t.authenticated));
    if (challenge && nonce && t.staleRetries == 0) {
      RetryAuthenticated(t, realm.value_or(t.realm), *nonce, true);
      return;
    }
    // RFC 5766 7.2: 437, no such allocation: nothing is left on the server (an unanswered
    // Allocate made none, or an earlier send of this release was answered but the answer lost).
    if (code == 437) {
      a.release = Allocation::Release::kReleased;
      End(t.id, std::nullopt);
      return;
    }
    ReleaseFailed(t, error ? std::to_string(code) + " " + error->reason
                           : "error response without ERROR-CODE");
    End(t.id, std::nullopt);
    return;
  }
  if (t.authenticated && !m.VerifyMessageIntegrity(t.key)) {
    ++m_dropped;
    return;
  }
  a.release = Allocation::Release::kReleased;
  ++m_refreshesSucceeded;
  End(t.id, std::nullopt);
}

size_t Gatherer::Impl::AddAllocation(const GatherTransaction& t,
                                     std::optional<SocketAddress> relayed) {
  Allocation a;
  a.server = t.server;
  a.endpoint = t.endpoint;
  a.serverAddress = t.serverAddress;
  a.username = m_servers[t.server].config.username;
  a.authenticated = t.authenticated;
  a.realm = t.realm;
  a.nonce = t.nonce;
  a.key = t.key;
  a.confirmed = relayed.has_value();
  a.relayed = relayed.value_or(SocketAddress());
  m_allocations.push_back(std::move(a));
  return m_allocations.size() - 1;
}

void Gatherer::Impl::ReleaseUnanswered(const GatherTransaction& t) {
  assert(OnWorker());
  StartRefresh(AddAllocation(t, std::nullopt));
}

Clock::time_point Gatherer::Impl::ReleaseCap() const {
  return m_closingPhase ? m_closeDeadline : Clock::time_point::max();
}

// Releases an allocation: a Refresh with LIFETIME 0 (RFC 5766 7) on the schedule of every
// transaction, cut short by the close wait once closing. It carries USERNAME, REALM, NONCE and
// MESSAGE-INTEGRITY only when a challenge gave the realm and nonce (RFC 5389 10.2.1).
void Gatherer::Impl::StartRefresh(size_t allocation) {
  assert(OnWorker());
  auto& a = m_allocations[allocation];
  if (a.release != Allocation::Release::kPending) {
    return;
  }
  if (a.endpoint->tcp() && a.endpoint->dead()) {
    return;
  }
  a.release = Allocation::Release::kInFlight;
  GatherTransaction seed;
  seed.kind = TxKind::kRefresh;
  seed.authenticated = a.authenticated;
  seed.realm = a.realm;
  seed.nonce = a.nonce;
  seed.key = a.key;
  seed.allocation = allocation;
  GatherTransaction& t =
      NewTransaction(TxKind::kRefresh, a.server, a.endpoint, a.serverAddress, &seed, ReleaseCap());
  ++m_refreshesSent;
  Send(t);
}

void Gatherer::Impl::ReleaseFailed(const GatherTransaction& t, const std::string& why) {
  assert(OnWorker());
  Allocation& a = m_allocations[t.allocation];
  if (a.release != Allocation::Release::kInFlight) {
    return;
  }
  a.release = Allocation::Release::kFailed;
  ++m_refreshesFailed;
  const std::string what = a.confirmed ? "the allocation of " + a.relayed.ToString()
                                       : "an allocation its unanswered Allocate may have made";
  LogWarning("TURN server " + m_servers[a.server].text + ": " + what + " from " +
             t.endpoint->base().ToString() + " was not released (" + why + ")");
}

}  // namespace kit::ice
