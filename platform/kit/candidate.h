// cricket::Candidate: the kit's description of one local ICE candidate.
//
// Thread affinity: a value; none.
#pragma once

#include <cstdint>
#include <string>

#include "platform/kit/socket_address.h"

namespace cricket {

class Candidate {
 public:
  Candidate() = default;

  // 1 (RTP) or 2 (RTCP).
  int component() const { return m_component; }
  // "local" (host), "stun" (server reflexive) or "relay".
  const std::string& type() const { return m_type; }
  // "udp" or "tcp".
  const std::string& protocol() const { return m_protocol; }
  const talk_base::SocketAddress& address() const { return m_address; }
  // The base of a "stun" candidate, the server-reflexive address of a "relay" one; nil for "local".
  const talk_base::SocketAddress& related_address() const { return m_relatedAddress; }
  // The name of the network interface it was gathered on.
  const std::string& network_name() const { return m_networkName; }
  const std::string& foundation() const { return m_foundation; }
  uint32_t priority() const { return m_priority; }

  void set_component(int component) { m_component = component; }
  void set_type(const std::string& type) { m_type = type; }
  void set_protocol(const std::string& protocol) { m_protocol = protocol; }
  void set_address(const talk_base::SocketAddress& address) { m_address = address; }
  void set_related_address(const talk_base::SocketAddress& address) { m_relatedAddress = address; }
  void set_network_name(const std::string& name) { m_networkName = name; }
  void set_foundation(const std::string& foundation) { m_foundation = foundation; }
  void set_priority(uint32_t priority) { m_priority = priority; }

 private:
  int m_component = 0;
  std::string m_type;
  std::string m_protocol;
  talk_base::SocketAddress m_address;
  talk_base::SocketAddress m_relatedAddress;
  std::string m_networkName;
  std::string m_foundation;
  uint32_t m_priority = 0;
};

}  // namespace cricket
