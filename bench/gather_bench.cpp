// Median time from Gatherer::Start to "complete" (and of Close) for a healthy coturn, a wrong
// secret and a silent port, with the default schedule. Plain program, not a test.
//
// Build (after `ninja -C build-ice kit_ice test_support`), from the repository root, as one
// command:
//   g++ -std=c++20 -O2 -I. bench/gather_bench.cpp tests/ice/turn_credentials.cc
//       build-ice/tests/support/libtest_support.a build-ice/platform/kit/ice/libkit_ice.a
//       $(pkg-config --cflags --libs libcrypto++) -pthread -o build-ice/gather_bench
// Run: build-ice/gather_bench [runs per case, default 7]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kit/ice/gatherer.h"
#include "tests/ice/turn_credentials.h"
#include "tests/support/coturn_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using kit::ice::GatheringState;
using kit::ice::ServerConfig;
using kit::ice::ServerKind;

struct Timing {
  double complete_ms = 0;
  double close_ms = 0;
  int candidates = 0;
};

Timing RunOnce(const std::vector<ServerConfig>& servers) {
  std::mutex mu;
  std::condition_variable cv;
  bool complete = false;
  int candidates = 0;
  Clock::time_point complete_at;
  kit::ice::GathererCallbacks callbacks;
  callbacks.on_candidate = [&](const kit::ice::Candidate&) {
    std::lock_guard<std::mutex> lock(mu);
    ++candidates;
  };
  callbacks.on_state = [&](GatheringState s) {
    std::lock_guard<std::mutex> lock(mu);
    if (s == GatheringState::kComplete) {
      complete = true;
      complete_at = Clock::now();
      cv.notify_all();
    }
  };
  kit::ice::Gatherer g;
  const auto t0 = Clock::now();
  g.Start(servers, callbacks);
  {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return complete; });
  }
  const auto c0 = Clock::now();
  g.Close();
  const auto c1 = Clock::now();
  std::lock_guard<std::mutex> lock(mu);
  return {std::chrono::duration<double, std::milli>(complete_at - t0).count(),
          std::chrono::duration<double, std::milli>(c1 - c0).count(), candidates};
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void Report(const char* name, const std::vector<ServerConfig>& servers, int runs) {
  std::vector<double> complete, close;
  int candidates = 0;
  for (int i = 0; i < runs; ++i) {
    const Timing t = RunOnce(servers);
    complete.push_back(t.complete_ms);
    close.push_back(t.close_ms);
    candidates = t.candidates;
  }
  std::printf(
      "%-14s median start->complete %8.1f ms   median Close %6.1f ms   (%d runs, %d candidates)\n",
      name, Median(complete), Median(close), runs, candidates);
}

uint16_t SilentPort(int* fd_out) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sin;
  bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
  getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
  *fd_out = fd;  // kept open and never read: a port that swallows requests
  return ntohs(sin.sin_port);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  kestrel::testing::CoturnServer coturn;
  if (!coturn.ok()) {
    std::fprintf(stderr, "coturn: %s\n", coturn.error().c_str());
    return 1;
  }
  const auto good = kestrel::testing::MakeTurnCredentials(coturn.secret(), "bench");
  const auto bad = kestrel::testing::MakeTurnCredentials("wrong-secret", "bench");
  const ServerConfig stun{ServerKind::kStun, coturn.host(), coturn.stun_port(), false, "", ""};
  Report(
      "healthy",
      {stun,
       {ServerKind::kTurn, coturn.host(), coturn.turn_port(), false, good.username, good.password}},
      runs);
  Report(
      "healthy tcp",
      {stun,
       {ServerKind::kTurn, coturn.host(), coturn.turn_port(), true, good.username, good.password}},
      runs);
  Report(
      "wrong secret",
      {stun,
       {ServerKind::kTurn, coturn.host(), coturn.turn_port(), false, bad.username, bad.password}},
      runs);
  int silent_fd = -1;
  const uint16_t silent = SilentPort(&silent_fd);
  Report("silent port",
         {{ServerKind::kStun, "127.0.0.1", silent, false, "", ""},
          {ServerKind::kTurn, "127.0.0.1", silent, false, good.username, good.password}},
         std::min(runs, 3));
  close(silent_fd);
  return 0;
}
