/*
 * Binds a UDP socket and a TCP listener to one loopback port, then serves both on a thread that
 * polls in short steps until m_stop is set. Each UDP datagram, and each STUN message the framer
 * cuts from a TCP stream, goes through Answer: it parses the message, counts it, may withhold it,
 * and takes the reply bytes from AnswerFor. UDP replies go out at once, except kLateUnauthorized
 * ones, which wait in m_late until SendDue finds them due. TCP connections live only in Run's
 * local vector, and a false from ServeTcp closes one, with a reset when flagged. The counters are
 * atomics that the test thread reads while Run writes them.
 */
#include "tests/hostile/hostile_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/kit/ice/tcp_framer.h"

namespace hostile {
namespace {

// Bounds how long a stop request or a due late answer waits when no socket is ready.
constexpr int kPollStepMs = 20;
// Each attempt gets a fresh kernel-chosen UDP port, because the TCP port with the same number may
// already be taken.
constexpr int kBindAttempts = 16;
// Serves both as the listen backlog and as the cap on open connections; Accept closes any
// connection beyond it at once.
constexpr int kMaxConnections = 32;
// Bounds one ServeUdp call so that a flood cannot starve the TCP connections or SendDue; datagrams
// still queued keep poll ready on the next step.
constexpr int kDatagramsPerWakeUp = 64;

// Closes a TCP connection with a reset (RST) instead of an orderly FIN: SO_LINGER with a zero
// timeout makes close() abort the connection.
void CloseWithReset(int fd) {
  // l_onoff = 1 with l_linger = 0 seconds is what turns close() into an abort.
  const linger abort{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  close(fd);
}

}  // namespace

struct HostileServer::Connection {
  int fd = -1;
  kit::ice::SocketAddress peer;
  kit::ice::StunStreamFramer framer;
  bool stalled = false;  // half a message went out: nothing more on this stream
  bool reset = false;    // to be closed with a reset rather than a FIN
};

HostileServer::HostileServer(Behaviour behaviour, int copies, Withheld withheld, int family)
    : m_behaviour(behaviour), m_withheld(std::move(withheld)), m_copies(copies) {
  // The thread starts only after both sockets are bound, so Run never polls a -1 descriptor.
  m_ok = Bind(family);
  if (m_ok) {
    m_thread = std::thread([this] { Run(); });
  }
}

HostileServer::~HostileServer() {
  // Run checks m_stop once per poll step, so the join waits about one step plus the work in hand;
  // the sockets close only after the join, so the thread never touches a closed descriptor.
  m_stop = true;
  if (m_thread.joinable()) {
    m_thread.join();
  }
  for (int fd : {m_udp, m_listener}) {
    if (fd >= 0) {
      close(fd);
    }
  }
}

// A free UDP port, then a TCP listener on the same number (tried again while that is taken).
bool HostileServer::Bind(int family) {
  const kit::ice::SocketAddress loopback =
      *kit::ice::SocketAddress::FromIp(family == AF_INET6 ? "::1" : "127.0.0.1", 0);
  for (int attempt = 0; attempt < kBindAttempts; ++attempt) {
    sockaddr_storage address;
    socklen_t length = loopback.ToSockaddr(&address);
    m_udp = socket(family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    m_listener = socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_udp >= 0 && m_listener >= 0 &&
        bind(m_udp, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        getsockname(m_udp, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      // getsockname wrote the chosen port back into address, so binding the listener to that same
      // address reuses the number.
      m_port = kit::ice::SocketAddress::FromSockaddr(reinterpret_cast<sockaddr*>(&address), length)
                   .value_or(kit::ice::SocketAddress())
                   .port();
      const int one = 1;
      // This lets the listener bind while an old TCP socket on the port is in TIME_WAIT; a port
      // held by a live listener still fails, and the loop then tries a new UDP port.
      setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      if (m_port != 0 && bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
          listen(m_listener, kMaxConnections) == 0) {
        return true;
      }
    }
    // Both descriptors are reset to -1 so that neither the next attempt nor the destructor sees a
    // stale one.
    for (int* fd : {&m_udp, &m_listener}) {
      if (*fd >= 0) {
        close(*fd);
      }
      *fd = -1;
    }
  }
  return false;
}

void HostileServer::Run() {
  std::vector<Connection> connections;
  while (!m_stop) {
    // The array is rebuilt on every step because connections change: index 0 is UDP, index 1 is
    // the listener, and index 2 + i is connection i.
    std::vector<pollfd> fds = {{m_udp, POLLIN, 0}, {m_listener, POLLIN, 0}};
    for (const Connection& c : connections) {
      fds.push_back({c.fd, POLLIN, 0});
    }
    const int ready = poll(fds.data(), fds.size(), kPollStepMs);
    // This runs on every wake-up, timeouts included, so late answers go out even when nothing
    // arrives.
    SendDue();
    if (ready <= 0) {
      continue;
    }
    if (fds[0].revents & POLLIN) {
      ServeUdp();
    }
    // Connections first (their pollfds follow the two sockets), then new ones.
    for (size_t i = connections.size(); i-- > 0;) {
      // Any event, including POLLHUP or POLLERR, calls ServeTcp; its recv then returns 0 or an
      // error, and the connection closes.
      if (fds[2 + i].revents != 0 && !ServeTcp(connections[i])) {
        if (connections[i].reset) {
          CloseWithReset(connections[i].fd);
        } else {
          close(connections[i].fd);
        }
        connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    if (fds[1].revents & POLLIN) {
      Accept(connections);
    }
  }
  // Connections still open at stop are closed with a FIN, not a reset.
  for (const Connection& c : connections) {
    close(c.fd);
  }
}

void HostileServer::ServeUdp() {
  for (int round = 0; round < kDatagramsPerWakeUp; ++round) {
    uint8_t buf[2048];
    sockaddr_storage from{};
    socklen_t fromLen = sizeof from;
    const ssize_t n = recvfrom(m_udp, buf, sizeof buf, MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n < 0) {
      return;  // drained (or an ICMP error for an earlier send)
    }
    const auto source =
        kit::ice::SocketAddress::FromSockaddr(reinterpret_cast<sockaddr*>(&from), fromLen);
    if (!source) {
      continue;
    }
    for (auto& datagram : Answer({buf, static_cast<size_t>(n)}, *source)) {
      if (m_behaviour == Behaviour::kLateUnauthorized) {
        // The source is kept with the bytes, because SendDue sends them later without the recvfrom
        // address.
        m_late.push_back(
            {std::chrono::steady_clock::now() + kLateAnswerDelay, std::move(datagram), *source});
        continue;
      }
      // A full client buffer drops datagrams on loopback; a flood is allowed to lose some.
      if (sendto(m_udp, datagram.data(), datagram.size(), MSG_DONTWAIT,
                 reinterpret_cast<sockaddr*>(&from), fromLen) >= 0) {
        ++m_sent;
      }
    }
  }
}

void HostileServer::SendDue() {
  const auto now = std::chrono::steady_clock::now();
  // Walking backwards keeps the indices not yet visited valid across erase.
  for (size_t i = m_late.size(); i-- > 0;) {
    if (m_late[i].due > now) {
      continue;
    }
    sockaddr_storage to{};
    const socklen_t toLen = m_late[i].to.ToSockaddr(&to);
    if (sendto(m_udp, m_late[i].bytes.data(), m_late[i].bytes.size(), MSG_DONTWAIT,
               reinterpret_cast<sockaddr*>(&to), toLen) >= 0) {
      ++m_sent;
    }
    // The entry is erased even when sendto fails, so each late answer is tried only once.
    m_late.erase(m_late.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

void HostileServer::Accept(std::vector<Connection>& connections) {
  sockaddr_storage from{};
  socklen_t fromLen = sizeof from;
  const int fd = accept4(m_listener, reinterpret_cast<sockaddr*>(&from), &fromLen, SOCK_CLOEXEC);
  if (fd < 0) {
    return;
  }
  if (static_cast<int>(connections.size()) >= kMaxConnections) {
    close(fd);
    return;
  }
  // Connections refused over the cap are not counted; resets at accept are counted.
  ++m_accepted;
  if (m_behaviour == Behaviour::kResetAtAccept) {
    CloseWithReset(fd);
    return;
  }
  // Writes block at most this long: a client that stops reading cannot hold the thread.
  const timeval sendTimeout{0, 200 * 1000};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
  Connection c;
  c.fd = fd;
  c.peer = kit::ice::SocketAddress::FromSockaddr(reinterpret_cast<sockaddr*>(&from), fromLen)
               .value_or(kit::ice::SocketAddress());
  connections.push_back(std::move(c));
}

bool HostileServer::ServeTcp(Connection& c) {
  uint8_t buf[2048];
  const ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
  // A return of 0 is the peer's FIN; EAGAIN, EWOULDBLOCK and EINTR keep the connection open.
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    return false;
  }
  if (n < 0 || c.stalled) {
    return true;  // a stalled stream reads and drops whatever comes
  }
  if (!c.framer.Append({buf, static_cast<size_t>(n)})) {
    return false;
  }
  // Every complete message in the framer is answered in order, since one recv can bring several.
  while (auto message = c.framer.Next()) {
    for (const auto& chunk : Answer(*message, c.peer)) {
      // A short write, including one cut off by SO_SNDTIMEO, closes the connection.
      if (send(c.fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(chunk.size())) {
        return false;
      }
      ++m_sent;
    }
    // The stall comes after the first message's answer; any further buffered messages stay
    // unanswered.
    if (m_behaviour == Behaviour::kStallMidMessage) {
      c.stalled = true;
      return true;
    }
    // The first message's answers, if any, are already written; the reset flag makes Run close the
    // connection with an RST.
    if (ResetsConnection(m_behaviour)) {
      c.reset = true;
      return false;
    }
  }
  return true;
}

std::vector<std::vector<uint8_t>> HostileServer::Answer(std::span<const uint8_t> request,
                                                        const kit::ice::SocketAddress& source) {
  const kit::ice::ParseResult parsed = kit::ice::ParseStunMessage(request);
  if (!parsed.ok() || parsed.message->message_class() != kit::ice::StunClass::kRequest) {
    return {};
  }
  // Requests are counted before the withholding check, so withheld retransmissions are counted
  // too.
  ++m_requests;
  if (parsed.message->has_message_integrity()) {
    ++m_signedRequests;
  }
  const uint16_t method = parsed.message->method();
  // Only Binding requests and signed Allocates are withheld, so an unsigned Allocate still gets
  // the behaviour's answer, such as its 401.
  if (m_withheld &&
      (method == kit::ice::stun_method::kBinding ||
       (method == kit::ice::stun_method::kAllocate && parsed.message->has_message_integrity())) &&
      m_withheld(source)) {
    return {};
  }
  return AnswerFor(m_behaviour, m_copies, *parsed.message, source, m_garbage);
}

}  // namespace hostile
