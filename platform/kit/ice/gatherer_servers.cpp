// The run's sockets and servers: a UDP socket per local address and component (each a host
// candidate), then for each server its name lookup and its transactions on every socket of a
// family the server has.
#include <sys/socket.h>

#include "platform/kit/ice/gatherer_impl.h"
#include "platform/kit/ice/local_addresses.h"

namespace kit::ice {
namespace {

// Returns the first of the server's addresses in the given family, in the order the lookup (or the
// single literal) supplied them; nothing when the server has none of that family, which makes
// StartTransactions pass that socket over.
std::optional<SocketAddress> ServerAddressFor(const GatherServer& s, int family) {
  for (const auto& a : s.addresses) {
    if (a.family() == family) {
      return a;
    }
  }
  return std::nullopt;
}

// RFC 5389 section 15.3: USERNAME "MUST contain a UTF-8 encoded sequence of less than 513
// bytes". A longer one is not sent: past 65,535 bytes it would not even fit the attribute's
// 16-bit length, and a server would read the message as something else.
constexpr size_t kMaxUserNameBytes = 512;

}  // namespace

// Opens two UDP sockets, components 1 and 2, per enumerated local address and emits each bound
// base as a host candidate with that address's local preference; a socket that fails to open is
// skipped, so an address can end up with one component or none.
void Gatherer::Impl::OpenLocalSockets() {
  assert(OnWorker());
  const auto locals = EnumerateLocalAddresses(m_settings.include_loopback);
  for (const auto& local : locals) {
    for (int component = 1; component <= 2; ++component) {
      auto udp =
          Endpoint::OpenUdp(m_sockets, local.ip, local.ifname, component, local.local_preference);
      if (!udp) {
        continue;  // e.g. a tentative IPv6 address
      }
      // Read before the move: after push_back, udp no longer holds the endpoint.
      const SocketAddress base = udp->base();
      m_udp.push_back(std::move(udp));
      Candidate c;
      c.component = component;
      c.type = std::string(kLocalType);
      c.address = base;
      c.network_name = local.ifname;
      c.foundation = CandidateFoundation(kLocalType, base, SocketAddress(), "udp");
      EmitCandidate(std::move(c), local.local_preference);
    }
  }
}

// An IP literal (brackets stripped first, so "[::1]" works) needs no lookup: the server is ready
// and its transactions start at once. Otherwise a lookup thread starts, and PollLookups collects
// its result later.
void Gatherer::Impl::BeginServer(GatherServer& s) {
  assert(OnWorker());
  const std::string host = StripBrackets(s.config.host);
  if (auto literal = SocketAddress::FromIp(host, s.config.port)) {
    s.addresses.push_back(*literal);
    s.state = GatherServer::State::kReady;
    StartTransactions(s);
    return;
  }
  // The lookup never gets past the run's deadline; e.g. a resolve_timeout of 5 s with 2 s of run
  // left gives 2 s.
  s.lookup_deadline = std::min(Clock::now() + m_settings.resolve_timeout, m_runDeadline);
  s.lookup = StartLookup(host, m_settings.resolver, m_waker);
  if (!s.lookup) {
    FailServer(s, "cannot start the lookup thread");
  }
}

// Resetting the pointer does not stop the lookup thread, which still holds its own share of the
// result; the kFailed state keeps PollLookups from looking at this server again.
void Gatherer::Impl::FailServer(GatherServer& s, const std::string& reason) {
  s.state = GatherServer::State::kFailed;
  s.lookup.reset();
  EmitServerOutcome(s, ServerOutcome::Result::kResolveFailed, reason);
}

void Gatherer::Impl::EmitServerOutcome(const GatherServer& s, ServerOutcome::Result result,
                                       const std::string& reason) {
  ServerOutcome o;
  o.server_index = s.index;
  o.server = s.text;
  o.kind = s.config.kind;
  o.result = result;
  o.reason = reason;
  EmitOutcome(o);
}

// Checks each resolving server once per call: a finished lookup either fails the server (no
// addresses) or readies it and starts its transactions; an unfinished one fails only once its
// deadline has passed.
void Gatherer::Impl::PollLookups(Clock::time_point now) {
  assert(OnWorker());
  for (auto& s : m_servers) {
    if (s.state != GatherServer::State::kResolving || !s.lookup) {
      continue;
    }
    if (auto result = s.lookup->Take()) {
      s.lookup.reset();
      if (result->addresses.empty()) {
        FailServer(s, "no address for " + s.config.host +
                          (result->error.empty() ? "" : ": " + result->error));
        continue;
      }
      // Lookup results carry port 0; the configured port goes onto each.
      for (auto& a : result->addresses) {
        a.set_port(s.config.port);
      }
      s.addresses = std::move(result->addresses);
      s.state = GatherServer::State::kReady;
      StartTransactions(s);
    } else if (now >= s.lookup_deadline) {
      FailServer(s, "no answer from the name lookup of " + s.config.host + " in time");
    }
  }
}

// Creates one transaction per UDP socket whose family the server has: a Binding for STUN, an
// Allocate for TURN over UDP, or for TURN over TCP a new connection from that socket carrying the
// Allocate. Sockets marked allocateRetry are passed over, and a too-long TURN user name stops the
// server before any transaction.
void Gatherer::Impl::StartTransactions(GatherServer& s) {
  if (s.config.kind == ServerKind::kTurn && s.config.username.size() > kMaxUserNameBytes) {
    EmitServerOutcome(s, ServerOutcome::Result::kUserNameTooLong,
                      "the user name is " + std::to_string(s.config.username.size()) +
                          " bytes long; a STUN USERNAME holds at most " +
                          std::to_string(kMaxUserNameBytes));
    return;
  }
  bool any = false;
  for (const auto& udpSocket : m_udp) {
    Endpoint& udp = *udpSocket;
    if (udp.allocateRetry()) {
      continue;
    }
    const auto serverAddress = ServerAddressFor(s, udp.base().family());
    if (!serverAddress) {
      continue;
    }
    // Set before a TCP connect can fail, so a failed connect yields a kConnectFailed outcome for
    // that socket rather than kNoLocalAddress for the whole server.
    any = true;
    if (s.config.kind == ServerKind::kStun) {
      Insert(MakeTransaction(TxKind::kBinding, s.index, &udp, *serverAddress), false);
    } else if (!s.config.tcp) {
      Insert(MakeTransaction(TxKind::kAllocate, s.index, &udp, *serverAddress), false);
    } else {
      auto conn = Endpoint::ConnectTcp(m_sockets, udp, *serverAddress);
      if (!conn) {
        ServerOutcome o = OutcomeFor(s.index, udp);
        o.result = ServerOutcome::Result::kConnectFailed;
        o.reason = "cannot open a TCP connection from " + udp.base().IpText();
        EmitOutcome(o);
        continue;
      }
      m_tcp.push_back(std::move(conn));
      // The transaction keeps a raw pointer to the connection; m_tcp holds it through an owning
      // pointer, so that address stays valid as m_tcp grows.
      Insert(MakeTransaction(TxKind::kAllocate, s.index, m_tcp.back().get(), *serverAddress),
             false);
    }
  }
  if (!any) {
    EmitServerOutcome(s, ServerOutcome::Result::kNoLocalAddress,
                      "no local address of the server's address family");
  }
}

}  // namespace kit::ice
