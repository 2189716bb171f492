// One socket of a gathering run: a UDP socket bound to a local address (host candidate, Binding
// and UDP Allocate), or a TCP connection from a local address to a TURN server (RFC 5766 framing).
// It owns its descriptor: closed when the endpoint goes, or earlier by Close().
//
// Thread affinity: created, used and destroyed on the gatherer's worker thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/kit/ice/socket_address.h"
#include "platform/kit/ice/socket_opener.h"
#include "platform/kit/ice/tcp_framer.h"
#include "platform/kit/ice/unique_fd.h"

namespace kit::ice {

class Endpoint {
 public:
  enum class Kind { kUdp, kTcp };

  // A UDP socket on localIp (port picked by the system); null when none can be had.
  static std::unique_ptr<Endpoint> OpenUdp(SocketOpener& opener, const SocketAddress& localIp,
                                           const std::string& ifname, int component,
                                           uint32_t localPreference, bool allocateRetry = false);
  // A TCP connection from from's local address to server, connecting (non-blocking); null when
  // no socket can be had or the connection is refused at once.
  static std::unique_ptr<Endpoint> ConnectTcp(SocketOpener& opener, const Endpoint& from,
                                              const SocketAddress& server);

  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;
  Endpoint(Endpoint&&) = default;
  Endpoint& operator=(Endpoint&&) = default;

  Kind kind() const { return m_kind; }
  bool tcp() const { return m_kind == Kind::kTcp; }
  int fd() const { return m_fd.get(); }
  // UDP: the bound address. TCP: the connection's local address (once known; before, the local
  // interface address with port 0).
  const SocketAddress& base() const { return m_base; }
  const std::string& ifname() const { return m_ifname; }
  int component() const { return m_component; }
  uint32_t localPreference() const { return m_localPreference; }
  // UDP: opened to redo an Allocate after a 437; it carries that Allocate only (no host
  // candidate, no transaction for a server resolved later).
  bool allocateRetry() const { return m_allocateRetry; }

  // UDP: sends one datagram. Errors (ICMP-reported refusals, full buffers, …) are not reported:
  // a closed port reads as no answer.
  void SendTo(std::span<const uint8_t> bytes, const SocketAddress& to) const;

  // TCP only from here.
  const SocketAddress& server() const { return m_server; }
  bool connected() const { return m_connected; }
  bool dead() const { return m_dead; }
  bool wantsWrite() const { return !m_connected || !m_tx.empty(); }
  StunStreamFramer& framer() { return m_framer; }
  // The outcome of a non-blocking connect once poll() reports it: an error text, or none when
  // connected.
  std::optional<std::string> FinishConnect();
  // Queues bytes for sending; Flush() sends what the connection takes now.
  void Queue(std::span<const uint8_t> bytes);
  // An error text when the connection failed.
  std::optional<std::string> Flush();
  // Closes the socket for good (a failed TCP connection; every endpoint at the end of a run).
  void Close();

 private:
  Endpoint(Kind kind, UniqueFd fd) : m_kind(kind), m_fd(std::move(fd)) {}

  Kind m_kind;
  UniqueFd m_fd;
  SocketAddress m_base;
  std::string m_ifname;
  int m_component = 1;
  uint32_t m_localPreference = 0;
  bool m_allocateRetry = false;
  SocketAddress m_server;
  bool m_connected = false;
  bool m_dead = false;
  StunStreamFramer m_framer;
  std::vector<uint8_t> m_tx;
};

}  // namespace kit::ice
