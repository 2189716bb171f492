// A hostile STUN/TURN server for end-to-end tests: one UDP socket and one TCP listener on
// 127.0.0.1, on the same free random port, answering every request with one chosen kind of
// misbehaviour (or, for contrast, with a correct Binding success). Its own thread serves both with
// poll() in short steps; the destructor stops and joins it and closes every socket.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>
#include <thread>
#include <vector>

#include "platform/kit/ice/socket_address.h"
#include "platform/kit/ice/stun_message.h"
#include "tests/hostile/hostile_messages.h"

namespace hostile {

class HostileServer {
 public:
  // copies: how many messages answer each request (a flood when large); at most kMaxCopies.
  explicit HostileServer(Behaviour behaviour, int copies = 1);
  ~HostileServer();
  HostileServer(const HostileServer&) = delete;
  HostileServer& operator=(const HostileServer&) = delete;

  // True when both sockets are bound and the thread runs.
  bool ok() const { return ok_; }
  // The port of both the UDP socket and the TCP listener.
  uint16_t port() const { return port_; }
  // Well-formed STUN requests received (UDP datagrams and messages cut from TCP streams).
  int requests() const { return requests_.load(); }
  // … of which carried MESSAGE-INTEGRITY (the client's answer to a 401).
  int signed_requests() const { return signed_requests_.load(); }
  // Datagrams and stream writes sent.
  int sent() const { return sent_.load(); }
  // TCP connections accepted.
  int accepted() const { return accepted_.load(); }

 private:
  struct Connection;

  bool Bind();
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

  Behaviour behaviour_;
  std::vector<LateDatagram> late_;  // the server thread's only
  int copies_;
  int udp_ = -1;
  int listener_ = -1;
  uint16_t port_ = 0;
  bool ok_ = false;
  GarbageSource garbage_;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::atomic<int> signed_requests_{0};
  std::atomic<int> sent_{0};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

}  // namespace hostile
