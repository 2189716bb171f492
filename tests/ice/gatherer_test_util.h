// Helpers for the gatherer tests: a recorder of callbacks, tiny scripted UDP/TCP responders on
// 127.0.0.1, and the local addresses the gatherer will use.
#ifndef KESTREL_TESTS_ICE_GATHERER_TEST_UTIL_H_
#define KESTREL_TESTS_ICE_GATHERER_TEST_UTIL_H_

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
  if (getifaddrs(&list) != 0)
    return 0;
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
  if (CountUsableIpv4() == 0)
    s.include_loopback = true;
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
  s.close_timeout = milliseconds(300);
  return HostSettings(s);
}

class Recorder {
 public:
  kit::ice::GathererCallbacks Callbacks() {
    return {
        [this](const Candidate& c) {
          std::lock_guard<std::mutex> lock(mu_);
          if (closed_)
            ++after_close_;
          candidates_.push_back(c);
          threads_.push_back(std::this_thread::get_id());
        },
        [this](GatheringState s) {
          std::lock_guard<std::mutex> lock(mu_);
          if (closed_)
            ++after_close_;
          states_.push_back(s);
          threads_.push_back(std::this_thread::get_id());
          if (s == GatheringState::kComplete)
            complete_at_ = Clock::now();
          cv_.notify_all();
        },
        [this](const ServerOutcome& o) {
          std::lock_guard<std::mutex> lock(mu_);
          if (closed_)
            ++after_close_;
          outcomes_.push_back(o);
          threads_.push_back(std::this_thread::get_id());
        },
    };
  }

  bool WaitComplete(milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [this] {
      for (auto s : states_) {
        if (s == GatheringState::kComplete)
          return true;
      }
      return false;
    });
  }

  // Marks the point after which no callback may come.
  void MarkClosed() {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
  }

  std::vector<Candidate> candidates() const {
    std::lock_guard<std::mutex> lock(mu_);
    return candidates_;
  }
  std::vector<Candidate> candidates(const std::string& type) const {
    std::vector<Candidate> out;
    for (const auto& c : candidates()) {
      if (c.type == type)
        out.push_back(c);
    }
    return out;
  }
  std::vector<GatheringState> states() const {
    std::lock_guard<std::mutex> lock(mu_);
    return states_;
  }
  std::vector<ServerOutcome> outcomes() const {
    std::lock_guard<std::mutex> lock(mu_);
    return outcomes_;
  }
  int count_outcomes(ServerOutcome::Result r) const {
    int n = 0;
    for (const auto& o : outcomes()) n += o.result == r ? 1 : 0;
    return n;
  }
  std::vector<std::thread::id> threads() const {
    std::lock_guard<std::mutex> lock(mu_);
    return threads_;
  }
  int after_close() const {
    std::lock_guard<std::mutex> lock(mu_);
    return after_close_;
  }
  Clock::time_point complete_at() const {
    std::lock_guard<std::mutex> lock(mu_);
    return complete_at_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Candidate> candidates_;
  std::vector<GatheringState> states_;
  std::vector<ServerOutcome> outcomes_;
  std::vector<std::thread::id> threads_;
  bool closed_ = false;
  int after_close_ = 0;
  Clock::time_point complete_at_{};
};

// A scripted UDP responder on 127.0.0.1: the handler gets each datagram and its source and
// returns the datagrams to send back. Its thread polls in 20 ms steps and stops in the destructor.
class FakeUdpServer {
 public:
  using Handler = std::function<std::vector<std::vector<uint8_t>>(const std::vector<uint8_t>&,
                                                                  const SocketAddress&)>;
  // On 127.0.0.1, or on ::1 with family AF_INET6 (ok() is false when ::1 is not there).
  explicit FakeUdpServer(Handler handler, int family = AF_INET) : handler_(std::move(handler)) {
    fd_ = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const auto loopback = *SocketAddress::FromIp(family == AF_INET6 ? "::1" : "127.0.0.1", 0);
    sockaddr_storage ss;
    socklen_t len = loopback.ToSockaddr(&ss);
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&ss), len) == 0;
    len = sizeof ss;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len);
    port_ = SocketAddress::FromSockaddr(reinterpret_cast<sockaddr*>(&ss), len)
                .value_or(SocketAddress())
                .port();
    thread_ = std::thread([this] { Run(); });
  }
  bool ok() const { return ok_; }
  ~FakeUdpServer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  uint16_t port() const { return port_; }
  int received() const { return received_.load(); }

 private:
  void Run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0)
        continue;
      uint8_t buf[2048];
      sockaddr_storage from{};
      socklen_t from_len = sizeof from;
      const ssize_t n =
          recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
      if (n <= 0)
        continue;
      ++received_;
      const auto source = SocketAddress::FromSockaddr(reinterpret_cast<sockaddr*>(&from), from_len);
      for (const auto& out : handler_(std::vector<uint8_t>(buf, buf + n), *source)) {
        sendto(fd_, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), from_len);
      }
    }
  }

  Handler handler_;
  int fd_ = -1;
  bool ok_ = false;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> received_{0};
  std::thread thread_;
};

// Non-loopback global IPv6 addresses that are up.
inline int CountUsableIpv6() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0)
    return 0;
  int n = 0;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET6 && (i->ifa_flags & IFF_UP) &&
        !(i->ifa_flags & IFF_LOOPBACK)) {
      const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
      if (!IN6_IS_ADDR_LINKLOCAL(&sin6->sin6_addr))
        ++n;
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
  explicit FakeTcpServer(Handler handler) : handler_(std::move(handler)) {
    fd_ = BindLoopback(SOCK_STREAM, &port_);
    listen(fd_, 16);
    thread_ = std::thread([this] { Run(); });
  }
  ~FakeTcpServer() {
    stop_ = true;
    thread_.join();
    for (int c : clients_) close(c);
    close(fd_);
  }
  uint16_t port() const { return port_; }
  int accepted() const { return accepted_.load(); }

 private:
  void Run() {
    while (!stop_) {
      std::vector<pollfd> fds{{fd_, POLLIN, 0}};
      for (int c : clients_) fds.push_back({c, POLLIN, 0});
      if (poll(fds.data(), fds.size(), 20) <= 0)
        continue;
      if (fds[0].revents & POLLIN) {
        const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) {
          clients_.push_back(c);
          ++accepted_;
        }
      }
      for (size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & POLLIN))
          continue;
        uint8_t buf[2048];
        const ssize_t n = recv(fds[i].fd, buf, sizeof buf, 0);
        if (n <= 0)
          continue;
        const auto out = handler_(std::vector<uint8_t>(buf, buf + n));
        if (!out.empty())
          send(fds[i].fd, out.data(), out.size(), MSG_NOSIGNAL);
      }
    }
  }

  Handler handler_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::vector<int> clients_;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

// A 127.0.0.1 port with nothing listening (UDP or TCP).
inline uint16_t UnusedPort() {
  return FreeLoopbackPort();
}

}  // namespace kestrel::testing

#endif  // KESTREL_TESTS_ICE_GATHERER_TEST_UTIL_H_
