// An IPv4 or IPv6 address with a port, and the "host:port" text helper.
// Thread affinity: a SocketAddress is a value; the helper keeps no state; any thread.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kit::ice {

// A value type over sockaddr_in / sockaddr_in6. A default-constructed address is empty (family
// AF_UNSPEC): that is how "no related address" is expressed.
class SocketAddress {
 public:
  SocketAddress() = default;

  // Parses an IP literal ("192.0.2.1", "2001:db8::1", "[2001:db8::1]"); no name lookup.
  static std::optional<SocketAddress> FromIp(std::string_view ip, uint16_t port);
  // From a kernel address (AF_INET or AF_INET6 only).
  static std::optional<SocketAddress> FromSockaddr(const sockaddr* sa, socklen_t len);
  static SocketAddress FromIpv4(const std::array<uint8_t, 4>& bytes, uint16_t port);
  static SocketAddress FromIpv6(const std::array<uint8_t, 16>& bytes, uint16_t port);

  bool empty() const { return m_family == AF_UNSPEC; }
  int family() const { return m_family; }
  bool is_ipv4() const { return m_family == AF_INET; }
  bool is_ipv6() const { return m_family == AF_INET6; }
  uint16_t port() const { return m_port; }
  void set_port(uint16_t port) { m_port = port; }

  // The 4 (IPv4) or 16 (IPv6) address bytes in network order; the rest of the array is zero.
  const std::array<uint8_t, 16>& ip_bytes() const { return m_ip; }
  size_t ip_length() const { return is_ipv4() ? 4 : is_ipv6() ? 16 : 0; }
  // 0.0.0.0 or :: (false when empty).
  bool is_unspecified() const;
  // IPv4 224.0.0.0/4 (RFC 5771) or IPv6 ff00::/8 (RFC 4291 section 2.7).
  bool is_multicast() const;

  // "192.0.2.1" or "2001:db8::1" (no brackets); "" when empty.
  std::string IpText() const;
  // "192.0.2.1:3478" or "[2001:db8::1]:3478"; "" when empty.
  std::string ToString() const;

  // Fills a kernel address; returns its length (0 when empty).
  socklen_t ToSockaddr(sockaddr_storage* out) const;

  bool SameIp(const SocketAddress& other) const {
    return m_family == other.m_family && m_ip == other.m_ip;
  }
  friend bool operator==(const SocketAddress& a, const SocketAddress& b) {
    return a.m_family == b.m_family && a.m_port == b.m_port && a.m_ip == b.m_ip;
  }

 private:
  int m_family = AF_UNSPEC;
  uint16_t m_port = 0;
  std::array<uint8_t, 16> m_ip{};
};

// The address text helper: "host:port", with an IPv6 host (any host holding a ':') in brackets.
// A host already in brackets is not bracketed twice.
std::string FormatHostPort(std::string_view host, uint16_t port);

}  // namespace kit::ice
