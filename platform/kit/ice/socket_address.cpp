/*
 * Converts SocketAddress (family, port in host order, up to 16 IP bytes) to and from text and
 * sockaddr. Only IPv4 and IPv6 are handled: any other family parses to nothing and formats as an
 * empty string or length 0. Ports are swapped to and from network order only at the sockaddr
 * boundary.
 */
#include "platform/kit/ice/socket_address.h"

#include <arpa/inet.h>

#include <cstring>

namespace kit::ice {

std::optional<SocketAddress> SocketAddress::FromIp(std::string_view ip, uint16_t port) {
  // Brackets are stripped here too, so "[2001:db8::1]" parses like the bare address.
  if (ip.size() >= 2 && ip.front() == '[' && ip.back() == ']') {
    ip = ip.substr(1, ip.size() - 2);
  }
  // Text longer than INET6_ADDRSTRLEN cannot be an address; this also bounds the copy into text.
  if (ip.empty() || ip.size() > INET6_ADDRSTRLEN) {
    return std::nullopt;
  }
  std::string text(ip);
  SocketAddress out;
  in_addr v4{};
  in6_addr v6{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    out.m_family = AF_INET;
    std::memcpy(out.m_ip.data(), &v4, 4);
  } else if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    out.m_family = AF_INET6;
    std::memcpy(out.m_ip.data(), &v6, 16);
  } else {
    return std::nullopt;
  }
  out.m_port = port;
  return out;
}

std::optional<SocketAddress> SocketAddress::FromSockaddr(const sockaddr* sa, socklen_t len) {
  if (sa == nullptr) {
    return std::nullopt;
  }
  SocketAddress out;
  // The length check guards the memcpy: a buffer shorter than the struct yields nothing instead of
  // a read past its end.
  if (sa->sa_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    sockaddr_in sin;
    std::memcpy(&sin, sa, sizeof sin);
    out.m_family = AF_INET;
    out.m_port = ntohs(sin.sin_port);
    std::memcpy(out.m_ip.data(), &sin.sin_addr, 4);
    return out;
  }
  if (sa->sa_family == AF_INET6 && len >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    sockaddr_in6 sin6;
    std::memcpy(&sin6, sa, sizeof sin6);
    out.m_family = AF_INET6;
    out.m_port = ntohs(sin6.sin6_port);
    std::memcpy(out.m_ip.data(), &sin6.sin6_addr, 16);
    return out;
  }
  return std::nullopt;
}

SocketAddress SocketAddress::FromIpv4(const std::array<uint8_t, 4>& bytes, uint16_t port) {
  SocketAddress out;
  out.m_family = AF_INET;
  out.m_port = port;
  std::memcpy(out.m_ip.data(), bytes.data(), 4);
  return out;
}

SocketAddress SocketAddress::FromIpv6(const std::array<uint8_t, 16>& bytes, uint16_t port) {
  SocketAddress out;
  out.m_family = AF_INET6;
  out.m_port = port;
  out.m_ip = bytes;
  return out;
}

bool SocketAddress::is_unspecified() const {
  if (empty()) {
    return false;
  }
  for (size_t i = 0; i < ip_length(); ++i) {
    if (m_ip[i] != 0) {
      return false;
    }
  }
  return true;
}

bool SocketAddress::is_multicast() const {
  return (is_ipv4() && (m_ip[0] & 0xF0) == 0xE0) || (is_ipv6() && m_ip[0] == 0xFF);
}

std::string SocketAddress::IpText() const {
  char buf[INET6_ADDRSTRLEN] = {};
  if (m_family != AF_INET && m_family != AF_INET6) {
    return {};
  }
  if (inet_ntop(m_family, m_ip.data(), buf, sizeof buf) == nullptr) {
    return {};
  }
  return buf;
}

std::string SocketAddress::ToString() const {
  if (empty()) {
    return {};
  }
  return FormatHostPort(IpText(), m_port);
}

// Zeroes the whole storage first, so unused fields such as the IPv6 flow info and scope id are
// zero; returns 0 for a family it does not handle.
socklen_t SocketAddress::ToSockaddr(sockaddr_storage* out) const {
  std::memset(out, 0, sizeof *out);
  if (m_family == AF_INET) {
    auto* sin = reinterpret_cast<sockaddr_in*>(out);
    sin->sin_family = AF_INET;
    sin->sin_port = htons(m_port);
    std::memcpy(&sin->sin_addr, m_ip.data(), 4);
    return sizeof(sockaddr_in);
  }
  if (m_family == AF_INET6) {
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(out);
    sin6->sin6_family = AF_INET6;
    sin6->sin6_port = htons(m_port);
    std::memcpy(&sin6->sin6_addr, m_ip.data(), 16);
    return sizeof(sockaddr_in6);
  }
  return 0;
}

// Brackets a host that contains a colon unless it already starts with '['; e.g. ("::1", 80) gives
// "[::1]:80" and ("host", 80) gives "host:80".
std::string FormatHostPort(std::string_view host, uint16_t port) {
  std::string out;
  const bool bracketed = !host.empty() && host.front() == '[';
  if (!bracketed && host.find(':') != std::string_view::npos) {
    out.append("[").append(host).append("]");
  } else {
    out.append(host);
  }
  out.append(":").append(std::to_string(port));
  return out;
}

}  // namespace kit::ice
