// TURN allocations (RFC 5766): the Allocate exchange with its follow-ups (401: retry with the
// long-term credentials; 438: once more with the fresh nonce; 437: anew from a fresh UDP port),
// the relayed candidate, and the release of every allocation by a Refresh with LIFETIME 0.
#include "platform/kit/ice/gatherer_impl.h"
#include "platform/kit/ice/log_sink.h"
#include "platform/kit/ice/stun_crypto.h"

namespace kit::ice {
namespace {

// Why an Allocate success cannot be used, or null when it can. An unspecified or multicast relayed
// address, or one on port 0, reaches no peer, and an unspecified mapped address says nothing of
// where the server saw the client; nor does a mapped address of another family than the socket
// the request went out on (the server saw the client at an address of that socket's family). The
// request carries no REQUESTED-ADDRESS-FAMILY, so over IPv4 it asks for an IPv4 relayed address
// (RFC 6156 4.2); over IPv6 either family is taken, since a server whose relay addresses are IPv6
// gives one of those.
const char* UnusableAllocateSuccess(const SocketAddress& relayed,
                                    const std::optional<SocketAddress>& mapped,
                                    const Endpoint& via) {
  if (relayed.is_unspecified()) {
    return "Allocate success with an unspecified relayed address";
  }
  if (relayed.is_multicast()) {
    return "Allocate success with a multicast relayed address";
  }
  if (relayed.port() == 0) {
    return "Allocate success with a relayed address on port 0";
  }
  if (via.base().is_ipv4() && !relayed.is_ipv4()) {
    return "Allocate success with a relayed address of another family";
  }
  if (mapped && mapped->is_unspecified()) {
    return "Allocate success with an unspecified mapped address";
  }
  if (mapped && mapped->family() != via.base().family()) {
    return "Allocate success with a mapped address of another family";
  }
  return nullptr;
}

}  // namespace

void Gatherer::Impl::RetryAuthenticated(GatherTransaction t, const std::string& realm,
                                        const std::string& nonce, bool stale) {
  assert(OnWorker());
  t.authenticated = true;
  t.realm = realm;
  t.nonce = nonce;
  if (stale) {
    ++t.stale_retries;
  }
  const auto& cfg = m_servers[t.server].config;
  t.key = LongTermKey(cfg.username, realm, cfg.password);
  const auto cap = t.kind == TxKind::kRefresh ? std::optional(ReleaseCap()) : std::nullopt;
  // t ends without an outcome: its successor carries on, sent at once (UDP) or as soon as the
  // connection can take it (TCP).
  Insert(MakeTransaction(t.kind, t.server, t.endpoint, t.server_address, &t, cap), true);
}

// RFC 5766 6.4: a 437 (Allocation Mismatch) means the server sees this 5-tuple as already in use
// (e.g. an allocation it has not yet dropped after a LIFETIME 0 Refresh of an earlier run that
// had the same local port), and "the client might choose to try again using a different client
// transport address". Over UDP the whole exchange (unauthenticated request, 401, authenticated
// request) is redone from a fresh port on the same local address (same component, interface and
// local preference), a new port for each 437, up to Settings::max_fresh_ports times and within
// the chain's bound. The ended Allocate reports no outcome: the retry carries on. False when not
// retried: a 437 that persists across fresh ports is an error answer.
bool Gatherer::Impl::RetryFromFreshSocket(const GatherTransaction& t) {
  assert(OnWorker());
  const Endpoint& old = *t.endpoint;
  if (old.tcp() || t.fresh_ports >= m_settings.max_fresh_ports || t.abandoned || m_closingPhase ||
      Clock::now() >= t.timer.fail_at()) {
    return false;
  }
  auto fresh = Endpoint::OpenUdp(m_sockets, old.base(), old.ifname(), old.component(),
                                 old.localPreference(), /*allocateRetry=*/true);
  if (!fresh) {
    return false;
  }
  m_udp.push_back(std::move(fresh));
  GatherTransaction seed;
  seed.fresh_ports = t.fresh_ports + 1;
  Insert(MakeTransaction(TxKind::kAllocate, t.server, m_udp.back().get(), t.server_address, &seed),
         true);
  return true;
}

void Gatherer::Impl::OnAllocateError(GatherTransaction t, const StunMessage& m) {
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
      End(std::move(t), o);
      return;
    }
    RetryAuthenticated(std::move(t), *realm, *nonce, false);
    return;
  }
  if (code == 438 && t.authenticated && t.stale_retries == 0 && nonce && !t.abandoned) {
    const std::string retryRealm = realm.value_or(t.realm);
    RetryAuthenticated(std::move(t), retryRealm, *nonce, true);
    return;
  }
  if (code == 437 && RetryFromFreshSocket(t)) {
    return;
  }
  o.result =
      code == 401 ? ServerOutcome::Result::kAuthFailed : ServerOutcome::Result::kErrorResponse;
  End(std::move(t), o);
}

void Gatherer::Impl::OnAllocateResponse(GatherTransaction t, const StunMessage& m) {
  assert(OnWorker());
  if (m.message_class() == StunClass::kErrorResponse) {
    OnAllocateError(std::move(t), m);
    return;
  }
  // Success. To an authenticated request it must carry a valid MESSAGE-INTEGRITY, otherwise it
  // is discarded as if never received (RFC 5389 10.2.3): the transaction goes on waiting.
  if (t.authenticated && !m.VerifyMessageIntegrity(t.key)) {
    ++m_dropped;
    PutBack(std::move(t));
    return;
  }
  ServerOutcome o = OutcomeFor(t);
  const auto relayed = m.GetXorAddress(stun_attr::kXorRelayedAddress);
  if (!relayed) {
    o.result = ServerOutcome::Result::kBadResponse;
    o.reason = "Allocate success without XOR-RELAYED-ADDRESS";
    End(std::move(t), o);
    return;
  }
  const auto mapped = m.GetXorAddress(stun_attr::kXorMappedAddress);
  const size_t allocation = AddAllocation(t, *relayed);
  ++m_allocationsCount;
  if (t.abandoned || m_closingPhase) {
    End(std::move(t), std::nullopt);
    StartRefresh(allocation);
    return;
  }
  const Endpoint& via = *t.endpoint;
  // The server made an allocation all the same: released at once, as a usable one is.
  if (const char* unusable = UnusableAllocateSuccess(*relayed, mapped, via)) {
    o.result = ServerOutcome::Result::kBadResponse;
    o.reason = unusable;
    End(std::move(t), o);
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
  c.foundation = CandidateFoundation(kRelayType, via.base(), t.server_address,
                                     via.tcp() ? "udp/tcp" : "udp/udp");
  c.server = m_servers[t.server].text;
  EmitCandidate(std::move(c), via.localPreference());
  o.result = ServerOutcome::Result::kSuccess;
  o.relayed = *relayed;
  o.mapped_address = mapped.has_value();
  End(std::move(t), o);
  // The candidate is out, and the tool asks no more of the allocation: released at once, long
  // before the time-limited user name expires and with time to retransmit before any Close.
  StartRefresh(allocation);
}

void Gatherer::Impl::OnRefreshResponse(GatherTransaction t, const StunMessage& m) {
  assert(OnWorker());
  const size_t allocation = t.allocation;
  if (m.message_class() == StunClass::kErrorResponse) {
    const auto error = m.GetErrorCode();
    const int code = error ? error->code : 0;
    const auto realm = m.GetString(stun_attr::kRealm);
    const auto nonce = m.GetString(stun_attr::kNonce);
    // 401 (a server that asked for no credentials may still want them on a Refresh) or 438
    // (stale nonce): once more with the realm and nonce of that answer.
    const bool challenge = (code == 401 && realm) || (code == 438 && (realm || t.authenticated));
    if (challenge && nonce && t.stale_retries == 0) {
      const std::string retryRealm = realm.value_or(t.realm);
      RetryAuthenticated(std::move(t), retryRealm, *nonce, true);
      return;
    }
    // RFC 5766 7.2: 437, no such allocation: nothing is left on the server (an unanswered
    // Allocate made none, or an earlier send of this release was answered but the answer lost).
    if (code == 437) {
      m_allocations[allocation].release = Allocation::Release::kReleased;
      End(std::move(t), std::nullopt);
      return;
    }
    ReleaseFailed(
        t, ReleaseEnd::kRefused,
        error ? std::to_string(code) + " " + error->reason : "error response without ERROR-CODE");
    End(std::move(t), std::nullopt);
    return;
  }
  if (t.authenticated && !m.VerifyMessageIntegrity(t.key)) {
    ++m_dropped;
    PutBack(std::move(t));
    return;
  }
  m_allocations[allocation].release = Allocation::Release::kReleased;
  ++m_refreshesSucceeded;
  End(std::move(t), std::nullopt);
}

size_t Gatherer::Impl::AddAllocation(const GatherTransaction& t,
                                     std::optional<SocketAddress> relayed) {
  Allocation a;
  a.server = t.server;
  a.endpoint = t.endpoint;
  a.server_address = t.server_address;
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
  ++m_refreshesSent;
  Insert(MakeTransaction(TxKind::kRefresh, a.server, a.endpoint, a.server_address, &seed,
                         ReleaseCap()),
         true);
}

void Gatherer::Impl::ReleaseFailed(const GatherTransaction& t, ReleaseEnd how,
                                   const std::string& why) {
  assert(OnWorker());
  Allocation& a = m_allocations[t.allocation];
  if (a.release != Allocation::Release::kInFlight) {
    return;
  }
  a.release = Allocation::Release::kFailed;
  ++m_refreshesFailed;
  const std::string what = a.confirmed ? "the allocation of " + a.relayed.ToString()
                                       : "an allocation its unanswered Allocate may have made";
  LogWarning("TURN server " + m_servers[a.server].text + ": the release of " + what + " from " +
             t.endpoint->base().ToString() +
             (how == ReleaseEnd::kRefused ? " was refused (" : " was not confirmed (") + why + ")");
}

}  // namespace kit::ice
