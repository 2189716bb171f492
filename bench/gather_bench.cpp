// Median time from Gatherer::Start (the point where the program sets its local description) to
// "complete", and of Close, for a healthy coturn on loopback, a wrong secret and a silent port,
// with the default schedule; each median is checked against its target. Plain program, not a
// test: it is built with the tree but not run by CTest.
//
//   ninja -C build gather_bench && build/bench/gather_bench [runs per case, default 21]
//
// Exit code 0 when every target is met, 1 when one is missed, 2 when coturn cannot start.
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
#include "tests/support/host_network.h"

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

// The range a median must fall in; a case without a target only reports.
struct Target {
  double min_ms = 0;
  double max_ms = 0;  // 0: no target
  const char* text = "";
};

// Runs one case and prints its medians; returns false when the target is missed.
bool Report(const char* name, const std::vector<ServerConfig>& servers, int runs,
            const Target& target) {
  std::vector<double> complete, close;
  int candidates = 0;
  for (int i = 0; i < runs; ++i) {
    const Timing t = RunOnce(servers);
    complete.push_back(t.complete_ms);
    close.push_back(t.close_ms);
    candidates = t.candidates;
  }
  const double median = Median(complete);
  const bool met = target.max_ms == 0 || (median >= target.min_ms && median <= target.max_ms);
  std::printf(
      "%-14s median start->complete %8.1f ms   median Close %6.1f ms   (%2d runs, %d candidates)"
      "   target %-16s %s\n",
      name, median, Median(close), runs, candidates, target.text,
      target.max_ms == 0 ? "-" : (met ? "met" : "MISSED"));
  std::fflush(stdout);
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 1000) : 21;
  kestrel::testing::CoturnOptions options;
  options.enableCli = false;
  kestrel::testing::CoturnServer coturn(options);
  if (!coturn.ok()) {
    std::fprintf(stderr, "coturn: %s\n", coturn.error().c_str());
    return 2;
  }
  constexpr Target kFast{0, 50, "< 50 ms"};
  constexpr Target kSilent{3300, 3700, "3.5 s +- 0.2 s"};
  bool all_met = true;
  const auto good = kestrel::testing::MakeTurnCredentials(coturn.secret(), "bench");
  const auto bad = kestrel::testing::MakeTurnCredentials("wrong-secret", "bench");
  const ServerConfig stun{ServerKind::kStun, coturn.host(), coturn.stun_port(), false, "", ""};
  all_met &= Report(
      "healthy",
      {stun,
       {ServerKind::kTurn, coturn.host(), coturn.turn_port(), false, good.username, good.password}},
      runs, kFast);
  Report(
      "healthy tcp",
      {stun,
       {ServerKind::kTurn, coturn.host(), coturn.turn_port(), true, good.username, good.password}},
      runs, {});
  all_met &= Report(
      "wrong secret",
      {stun,
       {ServerKind::kTurn, coturn.host(), coturn.turn_port(), false, bad.username, bad.password}},
      runs, kFast);
  uint16_t silent = 0;  // kept open and never read: a port that swallows requests
  const int silent_fd = kestrel::testing::BindLoopback(SOCK_DGRAM, &silent);
  all_met &= Report("silent port",
                    {{ServerKind::kStun, "127.0.0.1", silent, false, "", ""},
                     {ServerKind::kTurn, "127.0.0.1", silent, false, good.username, good.password}},
                    std::min(runs, 3), kSilent);
  close(silent_fd);
  std::printf("%s\n", all_met ? "every target met" : "a target was MISSED");
  return all_met ? 0 : 1;
}
