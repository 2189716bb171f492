// The requests in flight: each made with a fresh transaction id, sent on its endpoint, and ended
// once with its outcome (reported unless the run is closing).
#include "platform/kit/ice/gatherer_impl.h"

namespace kit::ice {
namespace {

// The SOFTWARE value, padded with spaces to a multiple of 4 bytes ("Kestrel 1.0.0.7 "). A server
// of the RFC 3489 era (Debian's stund 0.97) reads 0x8022 as a text attribute of its time, which
// had to be a multiple of 4 bytes long as USERNAME (RFC 3489 11.2.6), and drops the whole request
// otherwise. The padded value still carries the version.
std::string SoftwareValue(std::string software) {
  while (software.size() % 4 != 0) {
    software += ' ';
  }
  return software;
}

}  // namespace

ServerOutcome Gatherer::Impl::OutcomeFor(size_t server, const Endpoint& endpoint) const {
  ServerOutcome o;
  o.server_index = server;
  o.server = m_servers[server].text;
  o.kind = m_servers[server].config.kind;
  o.component = endpoint.component();
  o.local = endpoint.base();
  return o;
}

ServerOutcome Gatherer::Impl::OutcomeFor(const GatherTransaction& t) const {
  ServerOutcome o = OutcomeFor(t.server, *t.endpoint);
  o.authenticated = t.authenticated;
  return o;
}

GatherTransaction Gatherer::Impl::MakeTransaction(TxKind kind, size_t server, Endpoint* endpoint,
                                                  const SocketAddress& serverAddress,
                                                  const GatherTransaction* previous,
                                                  std::optional<Clock::time_point> cap) {
  assert(OnWorker());
  GatherTransaction t;
  t.kind = kind;
  t.server = server;
  t.endpoint = endpoint;
  t.server_address = serverAddress;
  t.timer = RetransmitTimer(m_settings, Clock::now(), endpoint->tcp(),
                            cap ? cap : std::optional(m_runDeadline));
  if (kind != TxKind::kRefresh && m_servers[server].answered && !m_closingPhase) {
    t.timer.ExtendTo(m_chainDeadline);
  }
  if (previous) {
    t.authenticated = previous->authenticated;
    t.stale_retries = previous->stale_retries;
    t.fresh_ports = previous->fresh_ports;
    t.realm = previous->realm;
    t.nonce = previous->nonce;
    t.key = previous->key;
    t.allocation = previous->allocation;
    t.abandoned = previous->abandoned;
  }
  return t;
}

void Gatherer::Impl::Insert(GatherTransaction t, bool sendNow) {
  assert(OnWorker());
  do {
    t.id = NewTransactionId();
  } while (m_transactions.count(t.id) != 0);
  BuildRequest(t);
  if (sendNow) {
    Send(t);
  }
  const TransactionId id = t.id;
  m_transactions.emplace(id, std::move(t));
}

std::optional<GatherTransaction> Gatherer::Impl::Take(TransactionId id) {
  assert(OnWorker());
  auto node = m_transactions.extract(id);
  if (node.empty()) {
    return std::nullopt;
  }
  return std::move(node.mapped());
}

void Gatherer::Impl::PutBack(GatherTransaction t) {
  assert(OnWorker());
  const TransactionId id = t.id;
  m_transactions.emplace(id, std::move(t));
}

void Gatherer::Impl::MarkAnswered(size_t server) {
  assert(OnWorker());
  GatherServer& s = m_servers[server];
  if (s.answered) {
    return;
  }
  s.answered = true;
  if (m_closingPhase) {
    return;
  }
  for (auto& [id, t] : m_transactions) {
    if (t.server == server && t.kind != TxKind::kRefresh && !t.abandoned) {
      t.timer.ExtendTo(m_chainDeadline);
    }
  }
}

void Gatherer::Impl::BuildRequest(GatherTransaction& t) {
  const auto& cfg = m_servers[t.server].config;
  uint16_t method = stun_method::kBinding;
  if (t.kind == TxKind::kAllocate) {
    method = stun_method::kAllocate;
  }
  if (t.kind == TxKind::kRefresh) {
    method = stun_method::kRefresh;
  }
  StunMessage m(method, StunClass::kRequest, t.id);
  if (t.kind == TxKind::kAllocate) {
    m.AddRequestedTransport(kTransportUdp);
  }
  if (t.kind == TxKind::kRefresh) {
    m.AddUint32(stun_attr::kLifetime, 0);
  }
  if (!m_settings.software.empty()) {
    m.AddString(stun_attr::kSoftware, SoftwareValue(m_settings.software));
  }
  StunMessage::EncodeOptions options;
  options.fingerprint = true;
  if (t.authenticated) {
    const std::string& username =
        t.kind == TxKind::kRefresh ? m_allocations[t.allocation].username : cfg.username;
    m.AddString(stun_attr::kUsername, username);
    m.AddString(stun_attr::kRealm, t.realm);
    m.AddString(stun_attr::kNonce, t.nonce);
    options.integrity_key = std::span<const uint8_t>(t.key);
  }
  t.bytes = m.Encode(options);
}

// UDP: one datagram now. TCP: queued, and sent as far as the connection takes it.
void Gatherer::Impl::Send(GatherTransaction& t) {
  assert(OnWorker());
  t.timer.OnSent();
  if (!t.endpoint->tcp()) {
    t.endpoint->SendTo(t.bytes, t.server_address);
    return;
  }
  t.endpoint->Queue(t.bytes);
  FlushTcp(*t.endpoint);
}

void Gatherer::Impl::End(GatherTransaction t, std::optional<ServerOutcome> outcome) {
  assert(OnWorker());
  if (t.spare != nullptr) {  // the second connection attempt has nothing left to carry
    t.spare->Close();
  }
  const bool report = !t.abandoned && t.kind != TxKind::kRefresh;
  if (report && outcome && !m_closingPhase) {
    EmitOutcome(*outcome);
  }
}

}  // namespace kit::ice
