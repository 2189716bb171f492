// An address as the kit reports it: an IP address or a host name, and a port.
//
// Thread affinity: a value; none.
#pragma once

#include <cstdint>
#include <string>

#include "platform/kit/ice/socket_address.h"

namespace talk_base {

class SocketAddress {
 public:
  SocketAddress() = default;
  // host is an IP literal (IPv6 with or without brackets) or a host name, kept as given.
  SocketAddress(const std::string& host, uint16_t port);
  explicit SocketAddress(const kit::ice::SocketAddress& ip);

  // The host name when one was given that is no IP literal; else "".
  const std::string& hostname() const { return m_hostname; }
  const kit::ice::SocketAddress& ipaddr() const { return m_ip; }
  uint16_t port() const { return m_port; }
  bool IsNil() const { return m_hostname.empty() && m_ip.empty(); }

  // "host:port": the host name as given, an IPv6 address in brackets, an IPv4 address in dotted
  // decimal, or nothing before the ":" when there is no address at all.
  std::string ToString() const;

 private:
  std::string m_hostname;
  kit::ice::SocketAddress m_ip;
  uint16_t m_port = 0;
};

}  // namespace talk_base
