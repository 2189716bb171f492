// What comes in: UDP datagrams and TCP streams cut into STUN messages, each matched to its
// transaction by id, endpoint and source; and the Binding responses (server-reflexive candidates).
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstring>

#include "platform/kit/ice/gatherer_impl.h"

namespace kit::ice {

void Gatherer::Impl::ReadUdp(size_t index) {
  assert(OnWorker());
  // Owned through a pointer: it stays where it is when a handled message adds a socket.
  const Endpoint& udp = *m_udp[index];
  uint8_t buf[kStunMaxMessageSize + 1];
  for (int round = 0; round < 64; ++round) {
    sockaddr_storage from{};
    socklen_t fromLen = sizeof from;
    const ssize_t n = recvfrom(udp.fd(), buf, sizeof buf, MSG_DONTWAIT | MSG_TRUNC,
                               reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        return;
      }
      continue;  // EINTR, ECONNREFUSED and other queued ICMP errors: consumed, not an answer
    }
    if (static_cast<size_t>(n) > kStunMaxMessageSize) {  // oversized datagram (MSG_TRUNC)
      ++m_dropped;
      continue;
    }
    const auto source = SocketAddress::FromSockaddr(reinterpret_cast<sockaddr*>(&from), fromLen);
    if (!source) {
      ++m_dropped;
      continue;
    }
    HandleMessage(std::span<const uint8_t>(buf, static_cast<size_t>(n)), udp, *source);
  }
}

void Gatherer::Impl::HandleTcp(size_t index, short revents) {
  assert(OnWorker());
  Endpoint& conn = *m_tcp[index];
  if (conn.dead()) {
    return;
  }
  if (!conn.connected()) {
    if ((revents & (POLLOUT | POLLERR | POLLHUP)) == 0) {
      return;
    }
    if (auto error = conn.FinishConnect()) {
      TcpFailed(conn, *error);
      return;
    }
    OnConnected(conn);
    // Requests waiting for the connection go out now.
    ProcessTimers(Clock::now());
    return;
  }
  if (revents & POLLOUT) {
    FlushTcp(conn);
  }
  if (conn.dead()) {
    return;
  }
  if (revents & (POLLIN | POLLERR | POLLHUP)) {
    ReadTcp(index);
  }
}

void Gatherer::Impl::ReadTcp(size_t index) {
  Endpoint& conn = *m_tcp[index];
  uint8_t buf[4096];
  for (int round = 0; round < 64; ++round) {
    const ssize_t n = recv(conn.fd(), buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) {
      TcpFailed(conn, "TCP connection closed by the server");
      return;
    }
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        return;
      }
      if (errno == EINTR) {
        continue;
      }
      TcpFailed(conn, std::string("TCP receive failed: ") + strerror(errno));
      return;
    }
    if (!conn.framer().Append(std::span<const uint8_t>(buf, static_cast<size_t>(n)))) {
      TcpFailed(conn, "TCP stream is not STUN framing", ServerOutcome::Result::kBadResponse);
      return;
    }
    while (auto message = conn.framer().Next()) {
      HandleMessage(*message, conn, conn.server());
      if (conn.dead()) {
        return;
      }
    }
    if (conn.framer().broken()) {
      TcpFailed(conn, "TCP stream is not STUN framing", ServerOutcome::Result::kBadResponse);
      return;
    }
  }
}

void Gatherer::Impl::FlushTcp(Endpoint& conn) {
  if (auto error = conn.Flush()) {
    TcpFailed(conn, *error);
  }
}

// `result`: kConnectFailed when the connection failed, kBadResponse when what the server sent
// on it is no STUN.
void Gatherer::Impl::TcpFailed(Endpoint& conn, const std::string& reason,
                               ServerOutcome::Result result) {
  assert(OnWorker());
  if (conn.dead()) {
    return;
  }
  conn.Close();
  m_failedConnections.push_back({&conn, reason, result});
}

void Gatherer::Impl::EndFailedConnections() {
  assert(OnWorker());
  const std::vector<FailedConnection> failed = std::move(m_failedConnections);
  m_failedConnections.clear();
  for (const auto& f : failed) {
    std::vector<TransactionId> ended;
    for (auto& [id, t] : m_transactions) {
      if (t.spare == f.endpoint) {
        t.spare = nullptr;
        continue;
      }
      if (t.endpoint != f.endpoint) {
        continue;
      }
      if (t.spare != nullptr) {  // the second attempt carries it on
        t.endpoint = t.spare;
        t.spare = nullptr;
        continue;
      }
      ended.push_back(id);
    }
    for (const TransactionId id : ended) {
      std::optional<GatherTransaction> t = Take(id);
      if (!t) {
        continue;
      }
      if (t->kind == TxKind::kRefresh) {
        ReleaseFailed(*t, ReleaseEnd::kNotConfirmed, f.reason);
      }
      ServerOutcome o = OutcomeFor(*t);
      o.result = f.result;
      o.reason = f.reason;
      End(std::move(*t), o);
    }
  }
}

// Only an Allocate over TCP that has sent nothing yet waits for a connection; it gets a second one
// once, tcp_second_connect after it began, while it has time left.
void Gatherer::Impl::TrySecondConnection(GatherTransaction& t, Clock::time_point now) {
  assert(OnWorker());
  Endpoint& first = *t.endpoint;
  if (!first.tcp() || first.connected() || first.dead() || t.spare_tried || t.abandoned ||
      t.timer.sends() > 0 || now < t.timer.start() + m_settings.tcp_second_connect ||
      t.timer.Expired(now)) {
    return;
  }
  t.spare_tried = true;
  auto second = Endpoint::ConnectTcp(m_sockets, first, first.server());
  if (!second) {
    return;
  }
  t.spare = second.get();
  // Added to the end: a poll round under way walks the connections it polled only.
  m_tcp.push_back(std::move(second));
  if (t.spare->connected()) {
    OnConnected(*t.spare);
  }
}

void Gatherer::Impl::OnConnected(Endpoint& conn) {
  assert(OnWorker());
  std::optional<size_t> server;
  for (auto& [id, t] : m_transactions) {
    if (t.spare == &conn) {  // the second attempt was made first
      t.endpoint->Close();
      t.endpoint = &conn;
      t.spare = nullptr;
    } else if (t.endpoint == &conn && t.spare != nullptr) {
      t.spare->Close();
      t.spare = nullptr;
    }
    if (t.endpoint == &conn) {
      server = t.server;
    }
  }
  if (server) {
    MarkAnswered(*server);
  }
}

void Gatherer::Impl::HandleMessage(std::span<const uint8_t> data, const Endpoint& endpoint,
                                   const SocketAddress& source) {
  assert(OnWorker());
  ParseResult r = ParseStunMessage(data);
  auto it = r.transaction_id ? m_transactions.find(*r.transaction_id) : m_transactions.end();
  if (it == m_transactions.end() || it->second.endpoint != &endpoint ||
      (!endpoint.tcp() && it->second.server_address != source)) {
    ++m_dropped;  // unknown transaction, wrong socket or wrong source: not ours
    return;
  }
  const TxKind kind = it->second.kind;
  if (!r.ok()) {
    const bool response = r.message_type && (((*r.message_type >> 7) & 0x2) != 0);
    if (r.status == ParseStatus::kUnknownComprehensionRequired && response) {
      // RFC 5389 7.3.3/7.3.4: such a response ends the transaction as a failure.
      MarkAnswered(it->second.server);
      GatherTransaction t = std::move(m_transactions.extract(it).mapped());
      ServerOutcome o = OutcomeFor(t);
      o.result = ServerOutcome::Result::kBadResponse;
      o.reason = r.reason;
      if (t.kind == TxKind::kRefresh) {
        ReleaseFailed(t, ReleaseEnd::kNotConfirmed, r.reason);
      }
      End(std::move(t), o);
      return;
    }
    ++m_dropped;
    return;
  }
  const StunMessage& m = *r.message;
  const auto cls = m.message_class();
  if (cls != StunClass::kSuccessResponse && cls != StunClass::kErrorResponse) {
    ++m_dropped;
    return;
  }
  const uint16_t expectedMethod = kind == TxKind::kBinding    ? stun_method::kBinding
                                  : kind == TxKind::kAllocate ? stun_method::kAllocate
                                                              : stun_method::kRefresh;
  if (m.method() != expectedMethod) {
    ++m_dropped;
    return;
  }
  MarkAnswered(it->second.server);
  // Out of the table before it is handled: the handler owns it, ends it, retries it (the
  // successor goes in under its own id) or puts it back to go on waiting.
  GatherTransaction t = std::move(m_transactions.extract(it).mapped());
  switch (kind) {
    case TxKind::kBinding:
      OnBindingResponse(std::move(t), m);
      break;
    case TxKind::kAllocate:
      OnAllocateResponse(std::move(t), m);
      break;
    case TxKind::kRefresh:
      OnRefreshResponse(std::move(t), m);
      break;
  }
}

void Gatherer::Impl::OnBindingResponse(GatherTransaction t, const StunMessage& m) {
  ServerOutcome o = OutcomeFor(t);
  if (m.message_class() == StunClass::kErrorResponse) {
    const auto error = m.GetErrorCode();
    o.result = ServerOutcome::Result::kErrorResponse;
    o.error_code = error ? error->code : 0;
    o.reason = error ? error->reason : "error response without ERROR-CODE";
    End(std::move(t), o);
    return;
  }
  auto mapped = m.GetXorAddress(stun_attr::kXorMappedAddress);
  if (!mapped) {
    mapped = m.GetAddress(stun_attr::kMappedAddress);
  }
  const Endpoint& socket = *t.endpoint;
  const char* unusable = !mapped ? "Binding success without a mapped address"
                         : mapped->family() != socket.base().family()
                             ? "Binding success with a mapped address of another family"
                         : mapped->is_unspecified()
                             ? "Binding success with an unspecified mapped address"
                             : nullptr;
  if (unusable != nullptr) {
    o.result = ServerOutcome::Result::kBadResponse;
    o.reason = unusable;
    End(std::move(t), o);
    return;
  }
  if (!t.abandoned && !m_closingPhase) {
    Candidate c;
    c.component = socket.component();
    c.type = std::string(kStunType);
    c.address = *mapped;
    c.related_address = socket.base();
    c.network_name = socket.ifname();
    c.foundation = CandidateFoundation(kStunType, socket.base(), t.server_address, "udp");
    c.server = m_servers[t.server].text;
    EmitCandidate(std::move(c), socket.localPreference());
  }
  o.result = ServerOutcome::Result::kSuccess;
  End(std::move(t), o);
}

}  // namespace kit::ice
