// Pass rates of the default schedule behind packet loss: runs of the gatherer, each through its
// own lossy UDP relay (a seeded fraction of each direction's datagrams dropped) in front of one
// coturn on 127.0.0.1, at 0, 15 and 30 % loss; a healthy pair (a srflx and a relay candidate of
// component 1) and a wrong secret (a 401 to the authenticated Allocate), with the median and the
// slowest time from Start to "complete". Plain program, not a test.
//
//   ninja -C build loss_bench && build/bench/loss_bench [runs per case, default 100]
//
// Exit code 0 when at 30 % loss both cases succeed in at least 95 % of the runs, 1 otherwise,
// 2 when coturn cannot start.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tests/ice/lossy_run.h"
#include "tests/ice/turn_credentials.h"
#include "tests/support/coturn_server.h"

namespace {

using kestrel::testing::LossyRunResult;

// Runs at once: enough to keep the bench short, few enough not to load the machine much.
constexpr int kBatch = 20;

struct Rate {
  int good = 0;
  int runs = 0;
  double median_ms = 0;
  double max_ms = 0;
};

template <typename Good>
Rate Measure(uint16_t port, const kestrel::testing::TurnCredentials& credentials, double loss,
             int runs, uint32_t first_seed, Good good) {
  Rate rate;
  std::vector<double> times;
  for (int done = 0; done < runs; done += kBatch) {
    const int n = std::min(kBatch, runs - done);
    for (const LossyRunResult& r : kestrel::testing::RunManyThroughLossyRelay(
             port, credentials, loss, first_seed + static_cast<uint32_t>(done), n)) {
      rate.good += good(r) ? 1 : 0;
      ++rate.runs;
      times.push_back(r.complete_ms);
    }
  }
  std::sort(times.begin(), times.end());
  rate.median_ms = times.empty() ? 0 : times[times.size() / 2];
  rate.max_ms = times.empty() ? 0 : times.back();
  return rate;
}

void Print(const char* name, double loss, const Rate& r) {
  std::printf("loss %2.0f %%  %-13s %4d/%-4d (%5.1f %%)  complete: median %7.1f ms, max %7.1f ms\n",
              loss * 100, name, r.good, r.runs, 100.0 * r.good / std::max(r.runs, 1), r.median_ms,
              r.max_ms);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 10000) : 100;
  kestrel::testing::CoturnOptions options;
  options.enable_cli = false;
  kestrel::testing::CoturnServer coturn(options);
  if (!coturn.ok()) {
    std::fprintf(stderr, "coturn: %s\n", coturn.error().c_str());
    return 2;
  }
  const auto good = kestrel::testing::MakeTurnCredentials(coturn.secret(), "bench");
  const auto bad = kestrel::testing::MakeTurnCredentials("wrong-secret", "bench");
  bool met = true;
  for (const double loss : {0.0, 0.15, 0.30}) {
    const Rate healthy = Measure(coturn.turn_port(), good, loss, runs, 1,
                                 [](const LossyRunResult& r) { return r.srflx && r.relay; });
    Print("healthy", loss, healthy);
    const Rate refused = Measure(coturn.turn_port(), bad, loss, runs, 100001,
                                 [](const LossyRunResult& r) { return r.auth_failed; });
    Print("wrong secret", loss, refused);
    if (loss >= 0.30) {
      met = 100 * healthy.good >= 95 * healthy.runs && 100 * refused.good >= 95 * refused.runs;
    }
  }
  std::printf("%s\n", met ? "target met at 30 % loss" : "target MISSED at 30 % loss");
  return met ? 0 : 1;
}
