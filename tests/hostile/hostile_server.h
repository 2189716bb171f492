// A hostile STUN/TURN server for end-to-end tests: one UDP socket and one TCP listener on
// 127.0.0.1 (or ::1), on the same free random port, answering every request with one chosen kind of
// misbehaviour (or, for contrast, with a correct Binding success). Its own thread serves both with
// poll() in short steps; the destructor stops and joins it and closes every socket.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <thread>
#include <vector>

#include "platform/kit/ice/socket_address.h"
#include "platform/kit/ice/stun_message.h"
#include "tests/hostile/hostile_messages.h"

namespace hostile {

class HostileServer {
 public:
  // Whether the requests from a source go unanswered; called on the server's thread.
  using Withheld = std::function<bool(const kit::ice::SocketAddress& source)>;
  // copies: how many messages answer each request (a flood when large); at most kMaxCopies.
  // withheld, when set: the Binding requests and signed Allocates from a source for which it
  // holds go unanswered (the client retransmits them; an answer comes once it no longer holds).
  // family: AF_INET (127.0.0.1) or AF_INET6 (::1; ok() is false where ::1 is not there).
  explicit HostileServer(Behaviour behaviour, int copies = 1, Withheld withheld = {},
                         int family = AF_INET);
  ~HostileServer();
  HostileServer(const HostileServer&) = delete;
  HostileServer& operator=(const HostileServer&) = delete;

  // True when both sockets are bound and the thread runs.
  bool ok() const { return m_ok; }
  // The port of both the UDP socket and the TCP listener.
  uint16_t port() const { return m_port; }
  // Well-formed STUN requests received (UDP datagrams and messages cut from TCP streams).
  int requests() const { return m_requests.load(); }
  // … of which carried MESSAGE-INTEGRITY (the client's answer to a 401).
  int signed_requests() const { return m_signedRequests.load(); }
  // Datagrams and stream writes sent.
  int sent() const { return m_sent.load(); }
  // TCP connections accepted.
  int accepted() const { return m_accepted.load(); }

 private:
  struct Connection;

  bool Bind(int family);
  void Run();
  void ServeUdp();
  void Accept(std::vector<Connection>& connections);
  // False when the connection is to be closed.
  bool ServeTcp(Connection& connection);
  // Parses one request; what answers it (nothing for input that is no STUN request).
  std::vector<std::vector<uint8_t>> Answer(std::span<const uint8_t> request,
                                           const kit::ice::SocketAddress& source);

  struct LateDatagram {
    std::chrono::steady_clock::time_point due;
    std::vector<uint8_t> bytes;
    kit::ice::SocketAddress to;
  };
  // Sends the late answers that are due.
  void SendDue();

  Behaviour m_behaviour;
  Withheld m_withheld;
  std::vector<LateDatagram> m_late;  // the server thread's only
  int m_copies;
  int m_udp = -1;
  int m_listener = -1;
  uint16_t m_port = 0;
  bool m_ok = false;
  GarbageSource m_garbage;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_requests{0};
  std::atomic<int> m_signedRequests{0};
  std::atomic<int> m_sent{0};
  std::atomic<int> m_accepted{0};
  std::thread m_thread;
};

}  // namespace hostile
