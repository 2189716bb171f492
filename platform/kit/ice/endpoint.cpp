#include "platform/kit/ice/endpoint.h"

#include <errno.h>
#include <sys/socket.h>

#include <cstring>

#include "platform/kit/ice/local_addresses.h"

namespace kit::ice {

std::unique_ptr<Endpoint> Endpoint::OpenUdp(SocketOpener& opener, const SocketAddress& localIp,
                                            const std::string& ifname, int component,
                                            uint32_t localPreference, bool allocateRetry) {
  UniqueFd fd(opener.Open(localIp.family(), SOCK_DGRAM, localIp));
  if (!fd.valid()) {
    return nullptr;  // e.g. a tentative IPv6 address
  }
  const auto base = LocalAddressOf(fd.get());
  if (!base) {
    return nullptr;
  }
  std::unique_ptr<Endpoint> endpoint(new Endpoint(Kind::kUdp, std::move(fd)));
  endpoint->m_base = *base;
  endpoint->m_ifname = ifname;
  endpoint->m_component = component;
  endpoint->m_localPreference = localPreference;
  endpoint->m_allocateRetry = allocateRetry;
  return endpoint;
}

std::unique_ptr<Endpoint> Endpoint::ConnectTcp(SocketOpener& opener, const Endpoint& from,
                                               const SocketAddress& server) {
  UniqueFd fd(opener.Open(from.m_base.family(), SOCK_STREAM, from.m_base));
  if (!fd.valid()) {
    return nullptr;
  }
  std::unique_ptr<Endpoint> conn(new Endpoint(Kind::kTcp, std::move(fd)));
  conn->m_base = from.m_base;
  conn->m_base.set_port(0);
  conn->m_ifname = from.m_ifname;
  conn->m_component = from.m_component;
  conn->m_localPreference = from.m_localPreference;
  conn->m_server = server;
  sockaddr_storage ss;
  const socklen_t len = server.ToSockaddr(&ss);
  if (connect(conn->fd(), reinterpret_cast<sockaddr*>(&ss), len) == 0) {
    conn->m_connected = true;
  } else if (errno != EINPROGRESS) {
    return nullptr;
  }
  if (auto local = LocalAddressOf(conn->fd())) {
    conn->m_base = *local;
  }
  return conn;
}

void Endpoint::SendTo(std::span<const uint8_t> bytes, const SocketAddress& to) const {
  sockaddr_storage ss;
  const socklen_t len = to.ToSockaddr(&ss);
  [[maybe_unused]] auto n =
      sendto(m_fd.get(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
             reinterpret_cast<sockaddr*>(&ss), len);
}

std::optional<std::string> Endpoint::FinishConnect() {
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(m_fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
    err = errno;
  }
  if (err != 0) {
    return std::string("TCP connect failed: ") + strerror(err);
  }
  m_connected = true;
  if (auto local = LocalAddressOf(m_fd.get())) {
    m_base = *local;
  }
  return std::nullopt;
}

void Endpoint::Queue(std::span<const uint8_t> bytes) {
  m_tx.insert(m_tx.end(), bytes.begin(), bytes.end());
}

std::optional<std::string> Endpoint::Flush() {
  if (m_dead || !m_connected) {
    return std::nullopt;
  }
  while (!m_tx.empty()) {
    const ssize_t n = send(m_fd.get(), m_tx.data(), m_tx.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      m_tx.erase(m_tx.begin(), m_tx.begin() + n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return std::nullopt;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    return std::string("TCP send failed: ") + strerror(errno);
  }
  return std::nullopt;
}

void Endpoint::Close() {
  m_dead = true;
  m_fd.Reset();
}

}  // namespace kit::ice
