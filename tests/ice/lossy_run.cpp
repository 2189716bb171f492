#include "tests/ice/lossy_run.h"

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "platform/kit/ice/gatherer.h"
#include "tests/support/lossy_udp_relay.h"

namespace kestrel::testing {

using kit::ice::ServerKind;
using Result = kit::ice::ServerOutcome::Result;

LossyRunResult RunThroughLossyRelay(uint16_t server_port, const TurnCredentials& credentials,
                                    double loss, uint32_t seed) {
  LossyUdpRelay relay(server_port, loss, seed);
  LossyRunResult result;
  if (relay.port() == 0) {
    return result;
  }
  std::mutex mu;
  std::condition_variable cv;
  kit::ice::GathererCallbacks callbacks;
  callbacks.on_candidate = [&](const kit::ice::Candidate& c) {
    std::lock_guard<std::mutex> lock(mu);
    result.srflx |= c.component == 1 && c.type == "stun";
    result.relay |= c.component == 1 && c.type == "relay";
  };
  callbacks.on_outcome = [&](const kit::ice::ServerOutcome& o) {
    std::lock_guard<std::mutex> lock(mu);
    result.auth_failed |=
        o.component == 1 && o.kind == ServerKind::kTurn && o.result == Result::kAuthFailed;
  };
  const auto t0 = std::chrono::steady_clock::now();
  callbacks.on_state = [&](kit::ice::GatheringState s) {
    std::lock_guard<std::mutex> lock(mu);
    if (s == kit::ice::GatheringState::kComplete && !result.completed) {
      result.completed = true;
      result.complete_ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      cv.notify_all();
    }
  };
  kit::ice::Settings settings;  // the default schedule
  settings.include_loopback = true;
  kit::ice::Gatherer g(settings);
  if (g.Start({{ServerKind::kStun, "127.0.0.1", relay.port(), false, "", ""},
               {ServerKind::kTurn, "127.0.0.1", relay.port(), false, credentials.username,
                credentials.password}},
              callbacks)) {
    // The run cap ends every run; the wide margin only proves that it ends.
    std::unique_lock<std::mutex> lock(mu);
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return result.completed; });
  }
  g.Close();  // no callback after this
  std::lock_guard<std::mutex> lock(mu);
  result.releases_unanswered = g.stats().refreshes_failed;
  return result;
}

std::vector<LossyRunResult> RunManyThroughLossyRelay(uint16_t server_port,
                                                     const TurnCredentials& credentials,
                                                     double loss, uint32_t first_seed, int runs) {
  std::vector<std::future<LossyRunResult>> pending;
  for (int i = 0; i < runs; ++i) {
    pending.push_back(std::async(std::launch::async, RunThroughLossyRelay, server_port, credentials,
                                 loss, first_seed + static_cast<uint32_t>(i)));
  }
  std::vector<LossyRunResult> results;
  for (auto& p : pending) {
    results.push_back(p.get());
  }
  return results;
}

}  // namespace kestrel::testing
