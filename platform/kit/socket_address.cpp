#include "platform/kit/socket_address.h"

namespace talk_base {

SocketAddress::SocketAddress(const std::string& host, uint16_t port) : m_port(port) {
  if (std::optional<kit::ice::SocketAddress> ip = kit::ice::SocketAddress::FromIp(host, port)) {
    m_ip = *ip;
  } else {
    m_hostname = host;
  }
}

SocketAddress::SocketAddress(const kit::ice::SocketAddress& ip) : m_ip(ip), m_port(ip.port()) {}

std::string SocketAddress::ToString() const {
  if (!m_hostname.empty()) {
    return m_hostname + ":" + std::to_string(m_port);
  }
  // An IPv6 address in brackets; without an address, nothing before the ':'.
  return kit::ice::FormatHostPort(m_ip.IpText(), m_port);
}

}  // namespace talk_base
