// Helpers for the gatherer tests: a recorder of callbacks, tiny scripted UDP/TCP responders on
// 127.0.0.1, and the local addresses the gatherer will use.
#pragma once

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/kit/ice/address_filter.h"
#include "platform/kit/ice/gatherer.h"
#include "platform/kit/ice/stun_message.h"
#include "tests/support/host_network.h"

namespace kestrel::testing {

using kit::ice::Candidate;
using kit::ice::GatheringState;
using kit::ice::ServerOutcome;
using kit::ice::SocketAddress;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Non-loopback IPv4 addresses that are up and gathered on: what the gatherer binds for an IPv4
// server.
inline int CountUsableIpv4() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    return 0;
  }
  int n = 0;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET && (i->ifa_flags & IFF_UP) &&
        !(i->ifa_flags & IFF_LOOPBACK)) {
      const auto ip = SocketAddress::FromSockaddr(i->ifa_addr, sizeof(sockaddr_in));
      n += ip && kit::ice::IsGatherableAddress(*ip, false, false) ? 1 : 0;
    }
  }
  freeifaddrs(list);
  return n;
}

// Settings for a host: on a machine with no other IPv4 interface, gather on loopback too.
inline kit::ice::Settings HostSettings(kit::ice::Settings s = {}) {
  if (CountUsableIpv4() == 0) {
    s.include_loopback = true;
  }
  return s;
}

inline int Ipv4SocketCount(const kit::ice::Settings& s) {
  return 2 * (CountUsableIpv4() + (s.include_loopback ? 1 : 0));
}

// Short schedule for tests that do not measure the default one.
inline kit::ice::Settings FastSettings() {
  kit::ice::Settings s;
  s.rto = milliseconds(40);
  s.transaction_timeout = milliseconds(300);
  s.resolve_timeout = milliseconds(300);
  s.run_timeout = milliseconds(600);
  s.chain_timeout = milliseconds(900);
  s.tcp_second_connect = milliseconds(150);
  s.close_timeout = milliseconds(300);
  return HostSettings(s);
}

class Recorder {
 public:
  kit::ice::GathererCallbacks Callbacks() {
    return {
        [this](const Candidate& c) {
          std::lock_guard<std::mutex> lock(m_mu);
          if (m_closed) {
            ++m_afterClose;
          }
          m_candidates.push_back(c);
          m_threads.push_back(std::this_thread::get_id());
        },
        [this](GatheringState s) {
          std::lock_guard<std::mutex> lock(m_mu);
          if (m_closed) {
            ++m_afterClose;
          }
          m_states.push_back(s);
          m_threads.push_back(std::this_thread::get_id());
          if (s == GatheringState::kComplete) {
            m_completeAt = Clock::now();
          }
          m_cv.notify_all();
        },
        [this](const ServerOutcome& o) {
          std::lock_guard<std::mutex> lock(m_mu);
          if (m_closed) {
            ++m_afterClose;
          }
          m_outcomes.push_back(o);
          m_threads.push_back(std::this_thread::get_id());
        },
    };
  }

  bool WaitComplete(milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mu);
    return m_cv.wait_for(lock, timeout, [this] {
      for (auto s : m_states) {
        if (s == GatheringState::kComplete) {
          return true;
        }
      }
      return false;
    });
  }

  // Marks the point after which no callback may come.
  void MarkClosed() {
    std::lock_guard<std::mutex> lock(m_mu);
    m_closed = true;
  }

  std::vector<Candidate> candidates() const {
    std::lock_guard<std::mutex> lock(m_mu);
    return m_candidates;
  }
  std::vector<Candidate> candidates(const std::string& type) const {
    std::vector<Candidate> out;
    for (const auto& c : candidates()) {
      if (c.type == type) {
        out.push_back(c);
      }
    }
    return out;
  }
  std::vector<GatheringState> states() const {
    std::lock_guard<std::mutex> lock(m_mu);
    return m_states;
  }
  std::vector<ServerOutcome> outcomes() const {
    std::lock_guard<std::mutex> lock(m_mu);
    return m_outcomes;
  }
  int count_outcomes(ServerOutcome::Result r) const {
    int n = 0;
    for (const auto& o : outcomes()) {
      n += o.result == r ? 1 : 0;
    }
    return n;
  }
  std::vector<std::thread::id> threads() const {
    std::lock_guard<std::mutex> lock(m_mu);
    return m_threads;
  }
  int after_close() const {
    std::lock_guard<std::mutex> lock(m_mu);
    return m_afterClose;
  }
  Clock::time_point complete_at() const {
    std::lock_guard<std::mutex> lock(m_mu);
    return m_completeAt;
  }

 private:
  mutable std::mutex m_mu;
  std::condition_variable m_cv;
  std::vector<Candidate> m_candidates;
  std::vector<GatheringState> m_states;
  std::vector<ServerOutcome> m_outcomes;
  std::vector<std::thread::id> m_threads;
  bool m_closed = false;
  int m_afterClose = 0;
  Clock::time_point m_completeAt{};
};

// A scripted UDP responder on 127.0.0.1: the handler gets each datagram and its source and
// returns the datagrams to send back. Its thread polls in 20 ms steps and stops in the destructor.
class FakeUdpServer {
 public:
  using Handler = std::function<std::vector<std::vector<uint8_t>>(const std::vector<uint8_t>&,
                                                                  const SocketAddress&)>;
  // On 127.0.0.1, or on ::1 with family AF_INET6 (ok() is false when ::1 is not there).
  explicit FakeUdpServer(Handler handler, int family = AF_INET) : m_handler(std::move(handler)) {
    m_fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    m_replyFd = m_fd;
    const auto loopback = *SocketAddress::FromIp(family == AF_INET6 ? "::1" : "127.0.0.1", 0);
    sockaddr_storage ss;
    socklen_t len = loopback.ToSockaddr(&ss);
    m_ok = bind(m_fd, reinterpret_cast<sockaddr*>(&ss), len) == 0;
    len = sizeof ss;
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&ss), &len);
    m_port = SocketAddress::FromSockaddr(reinterpret_cast<sockaddr*>(&ss), len)
                 .value_or(SocketAddress())
                 .port();
    m_thread = std::thread([this] { Run(); });
  }
  bool ok() const { return m_ok; }
  ~FakeUdpServer() {
    m_stop = true;
    m_thread.join();
    if (m_replyFd != m_fd) {
      close(m_replyFd);
    }
    close(m_fd);
  }
  // From now on answers go out from another socket, bound to `from` (port 0: one the system
  // picks), as from a forger or a server behind a broken NAT. Call before the first request
  // comes. False when that address cannot be bound.
  bool AnswerFrom(const SocketAddress& from) {
    const int fd = socket(from.family(), SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_storage ss;
    const socklen_t len = from.ToSockaddr(&ss);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
      if (fd >= 0) {
        close(fd);
      }
      return false;
    }
    m_replyFd = fd;
    return true;
  }
  uint16_t port() const { return m_port; }
  int received() const { return m_received.load(); }
  // Sends a datagram of its own accord (from any thread), as the answers go.
  void Send(const std::vector<uint8_t>& bytes, const SocketAddress& to) const {
    sockaddr_storage ss;
    const socklen_t len = to.ToSockaddr(&ss);
    sendto(m_replyFd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&ss), len);
  }

 private:
  void Run() {
    while (!m_stop) {
      pollfd p{m_fd, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) {
        continue;
      }
      uint8_t buf[2048];
      sockaddr_storage from{};
      socklen_t from_len = sizeof from;
      const ssize_t n =
          recvfrom(m_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
      if (n <= 0) {
        continue;
      }
      ++m_received;
      const auto source = SocketAddress::FromSockaddr(reinterpret_cast<sockaddr*>(&from), from_len);
      for (const auto& out : m_handler(std::vector<uint8_t>(buf, buf + n), *source)) {
        sendto(m_replyFd, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), from_len);
      }
    }
  }

  Handler m_handler;
  int m_fd = -1;
  std::atomic<int> m_replyFd{-1};
  bool m_ok = false;
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_received{0};
  std::thread m_thread;
};

// Non-loopback global IPv6 addresses that are up.
inline int CountUsableIpv6() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    return 0;
  }
  int n = 0;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET6 && (i->ifa_flags & IFF_UP) &&
        !(i->ifa_flags & IFF_LOOPBACK)) {
      const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
      if (!IN6_IS_ADDR_LINKLOCAL(&sin6->sin6_addr)) {
        ++n;
      }
    }
  }
  freeifaddrs(list);
  return n;
}

// A TCP listener on 127.0.0.1 that accepts connections and, for each chunk received, sends what
// the handler returns (it may return a part of a message, to stall the client mid-message).
class FakeTcpServer {
 public:
  using Handler = std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)>;
  explicit FakeTcpServer(Handler handler) : m_handler(std::move(handler)) {
    m_fd = BindLoopback(SOCK_STREAM, &m_port);
    listen(m_fd, 16);
    m_thread = std::thread([this] { Run(); });
  }
  ~FakeTcpServer() {
    m_stop = true;
    m_thread.join();
    for (int c : m_clients) {
      close(c);
    }
    close(m_fd);
  }
  uint16_t port() const { return m_port; }
  int accepted() const { return m_accepted.load(); }

 private:
  void Run() {
    while (!m_stop) {
      std::vector<pollfd> fds{{m_fd, POLLIN, 0}};
      for (int c : m_clients) {
        fds.push_back({c, POLLIN, 0});
      }
      if (poll(fds.data(), fds.size(), 20) <= 0) {
        continue;
      }
      if (fds[0].revents & POLLIN) {
        const int c = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) {
          m_clients.push_back(c);
          ++m_accepted;
        }
      }
      for (size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & POLLIN)) {
          continue;
        }
        uint8_t buf[2048];
        const ssize_t n = recv(fds[i].fd, buf, sizeof buf, 0);
        if (n <= 0) {
          continue;
        }
        const auto out = m_handler(std::vector<uint8_t>(buf, buf + n));
        if (!out.empty()) {
          send(fds[i].fd, out.data(), out.size(), MSG_NOSIGNAL);
        }
      }
    }
  }

  Handler m_handler;
  int m_fd = -1;
  uint16_t m_port = 0;
  std::vector<int> m_clients;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_accepted{0};
  std::thread m_thread;
};

// A 127.0.0.1 port with nothing listening (UDP or TCP).
inline uint16_t UnusedPort() {
  return FreeLoopbackPort();
}

}  // namespace kestrel::testing
