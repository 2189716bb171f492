#include "tests/support/lossy_udp_relay.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <random>
#include <tuple>
#include <vector>

#include "tests/support/host_network.h"

namespace kestrel::testing {
namespace {

// Clients beyond this many get no upstream socket (a run has a few dozen at most).
constexpr size_t kMaxClients = 256;
// Datagrams read from one socket per poll round, so that no socket starves the others.
constexpr int kReadsPerRound = 64;

struct ClientKey {
  uint32_t ip;
  uint16_t port;
  bool operator<(const ClientKey& o) const { return std::tie(ip, port) < std::tie(o.ip, o.port); }
};

}  // namespace

LossyUdpRelay::LossyUdpRelay(uint16_t upstream_port, double drop_fraction, uint32_t seed,
                             std::chrono::milliseconds delay, DatagramHook on_from_client,
                             PassedHook on_passed)
    : m_upstreamPort(upstream_port) {
  m_listenFd = BindLoopback(SOCK_DGRAM | SOCK_NONBLOCK, &m_port);
  m_stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m_listenFd < 0 || m_stopFd < 0) {
    m_port = 0;
    return;
  }
  m_thread = std::thread(
      [this, drop_fraction, seed, delay, hook = std::move(on_from_client),
       passed = std::move(on_passed)] { Run(drop_fraction, seed, delay, hook, passed); });
}

LossyUdpRelay::~LossyUdpRelay() {
  Stop();
}

void LossyUdpRelay::Stop() {
  if (m_thread.joinable()) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(m_stopFd, &one, sizeof one);
    m_thread.join();
  }
  for (int* fd : {&m_listenFd, &m_stopFd}) {
    if (*fd >= 0) {
      close(*fd);
    }
    *fd = -1;
  }
}

void LossyUdpRelay::Run(double drop_fraction, uint32_t seed, std::chrono::milliseconds delay,
                        const DatagramHook& on_from_client, const PassedHook& on_passed) {
  // One generator per direction: the drops of one direction do not depend on the other's traffic.
  std::mt19937 to_server(seed);
  std::mt19937 to_client(seed ^ 0x9e3779b9u);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  auto keep = [&](std::mt19937& rng) {
    if (uniform(rng) < drop_fraction) {
      ++m_dropped;
      return false;
    }
    ++m_forwarded;
    return true;
  };
  // Datagrams kept, each due `delay` after it came: one delay for all, so the queue is in order.
  struct Held {
    std::chrono::steady_clock::time_point due;
    int fd;
    sockaddr_in to;
    std::vector<uint8_t> bytes;
  };
  std::deque<Held> held;
  auto pass = [&](int fd, const sockaddr_in& to, const uint8_t* bytes, ssize_t n) {
    held.push_back(
        {std::chrono::steady_clock::now() + delay, fd, to, std::vector<uint8_t>(bytes, bytes + n)});
  };
  auto sendDue = [&] {
    const auto now = std::chrono::steady_clock::now();
    while (!held.empty() && held.front().due <= now) {
      const Held& h = held.front();
      sendto(h.fd, h.bytes.data(), h.bytes.size(), MSG_DONTWAIT,
             reinterpret_cast<const sockaddr*>(&h.to), sizeof h.to);
      if (on_passed) {
        on_passed(h.fd != m_listenFd, h.bytes);
      }
      held.pop_front();
    }
  };

  std::map<ClientKey, int> upstream_of;              // client address → its upstream socket
  std::vector<std::pair<int, sockaddr_in>> clients;  // upstream socket, client address
  const sockaddr_in server = LoopbackAddress(m_upstreamPort);
  uint8_t buf[65536];
  for (;;) {
    sendDue();
    std::vector<pollfd> fds = {{m_stopFd, POLLIN, 0}, {m_listenFd, POLLIN, 0}};
    for (const auto& c : clients) {
      fds.push_back({c.first, POLLIN, 0});
    }
    int timeout = -1;
    if (!held.empty()) {
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(
          held.front().due - std::chrono::steady_clock::now());
      timeout = static_cast<int>(std::max<int64_t>(wait.count(), 0));
    }
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
      break;
    }
    if (fds[0].revents != 0) {
      break;
    }
    for (int round = 0; (fds[1].revents & POLLIN) && round < kReadsPerRound; ++round) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n =
          recvfrom(m_listenFd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) {
        break;
      }
      if (on_from_client) {
        on_from_client(std::span<const uint8_t>(buf, static_cast<size_t>(n)));
      }
      const ClientKey key{from.sin_addr.s_addr, from.sin_port};
      auto it = upstream_of.find(key);
      if (it == upstream_of.end()) {
        if (clients.size() >= kMaxClients) {
          continue;
        }
        uint16_t ignored = 0;
        const int fd = BindLoopback(SOCK_DGRAM | SOCK_NONBLOCK, &ignored);
        if (fd < 0) {
          continue;
        }
        it = upstream_of.emplace(key, fd).first;
        clients.push_back({fd, from});
      }
      if (keep(to_server)) {
        pass(it->second, server, buf, n);
      }
    }
    for (size_t i = 0; i < clients.size() && 2 + i < fds.size(); ++i) {
      if ((fds[2 + i].revents & POLLIN) == 0) {
        continue;
      }
      for (int round = 0; round < kReadsPerRound; ++round) {
        const ssize_t n = recv(clients[i].first, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0) {
          break;
        }
        if (keep(to_client)) {
          pass(m_listenFd, clients[i].second, buf, n);
        }
      }
    }
  }
  for (const auto& c : clients) {
    close(c.first);
  }
}

}  // namespace kestrel::testing
