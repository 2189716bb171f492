// Pass rates of the default schedule behind packet loss, at 0, 15, 30 and 50 % loss each way; a
// healthy server and a wrong secret, with the median and the slowest time from Start to
// "complete". Plain program, not a test.
//   UDP: runs of the gatherer, each through its own lossy UDP relay (a seeded fraction of each
//     direction's datagrams dropped) in front of one coturn on 127.0.0.1.
//   TCP (TURN over TCP; the Binding stays UDP): runs inside a network namespace whose loopback
//     drops that fraction of the packets to and from coturn, which runs there too (nftables; the
//     kernel's retransmissions and SYN retries run as on a lossy link). Needs root, `ip netns`
//     and nft; skipped otherwise, saying why.
// A run is judged as the tool judges it, by what the gatherer's outcomes show: TURN passed when
// an authenticated Allocate of any component was granted (a relayed candidate), STUN passed when
// a Binding of any component gave a mapped address; "credentials" when TURN did not pass and an
// Allocate was refused (401) or answered with an error or an unusable answer; "no answer"
// otherwise. A healthy run is right when both passed, a wrong secret when TURN was refused and no
// relay came. "comp. 2 only": healthy runs whose relay came from component 2 alone.
//
//   ninja -C build-release loss_bench && build-release/bench/loss_bench [runs per row, default 40]
//
// Exit code 0 when at 30 % loss every row is right in at least 39 of 40 runs (the same share of
// any other count) and no healthy run at any loss is judged "credentials", 1 otherwise, 2 when
// coturn cannot start.
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/ice/lossy_run.h"
#include "tests/ice/turn_credentials.h"
#include "tests/support/coturn_server.h"

namespace {

using kestrel::testing::LossyRunResult;
using kestrel::testing::TurnCredentials;

// Runs at once: enough to keep the bench short, few enough not to load the machine much.
constexpr int kBatch = 20;
int g_runs = 40;  // per row

struct Rate {
  int right = 0;
  int runs = 0;
  int credentials = 0;  // TURN judged "check TURN credentials"
  int no_answer = 0;    // TURN judged "no answer"
  int component2_only = 0;
  double median_ms = 0;
  double max_ms = 0;
};

using Batch = std::function<std::vector<LossyRunResult>(const TurnCredentials&, int n, int done)>;

Rate Measure(const Batch& batch, const TurnCredentials& credentials, int runs, bool healthy) {
  Rate rate;
  std::vector<double> times;
  for (int done = 0; done < runs; done += kBatch) {
    for (const LossyRunResult& r : batch(credentials, std::min(kBatch, runs - done), done)) {
      const bool turnPassed = r.relay_any;
      const bool turnRefused = !turnPassed && (r.auth_failed || r.turn_unusable);
      rate.credentials += turnRefused ? 1 : 0;
      rate.no_answer += !turnPassed && !turnRefused ? 1 : 0;
      rate.component2_only += r.relay_any && !r.relay ? 1 : 0;
      rate.right += (healthy ? turnPassed && r.srflx_any : turnRefused && r.auth_failed) ? 1 : 0;
      ++rate.runs;
      times.push_back(r.complete_ms);
    }
  }
  std::sort(times.begin(), times.end());
  rate.median_ms = times.empty() ? 0 : times[times.size() / 2];
  rate.max_ms = times.empty() ? 0 : times.back();
  return rate;
}

void Print(const char* transport, int loss, const char* name, const Rate& r) {
  std::printf(
      "%s loss %2d %%  %-12s right %3d/%-3d  credentials %3d  no answer %3d  comp. 2 only %3d  "
      "complete: median %7.1f ms, max %7.1f ms\n",
      transport, loss, name, r.right, r.runs, r.credentials, r.no_answer, r.component2_only,
      r.median_ms, r.max_ms);
  std::fflush(stdout);
}

// At 30 %: right in 39 of 40 runs (the same share of another count). Any loss: no healthy run
// blamed on the credentials.
bool Met(int loss, const Rate& healthy, const Rate& refused) {
  bool met = healthy.credentials == 0;
  if (loss == 30) {
    met = met && 40 * healthy.right >= 39 * healthy.runs && 40 * refused.right >= 39 * refused.runs;
  }
  return met;
}

// The rows of one transport at every loss, against a coturn of their own (in `netns` when given,
// whose loss SetLoss then sets). Returns 2 when coturn cannot start, else whether the targets
// were met (1 or 0).
int MeasureRows(const char* transport, kestrel::testing::LossyNetns* netns) {
  kestrel::testing::CoturnOptions options;
  options.enableCli = false;
  options.netns = netns != nullptr ? netns->name() : "";
  kestrel::testing::CoturnServer coturn(options);
  if (!coturn.ok()) {
    std::fprintf(stderr, "coturn: %s\n", coturn.error().c_str());
    return 2;
  }
  const auto good = kestrel::testing::MakeTurnCredentials(coturn.secret(), "bench");
  const auto bad = kestrel::testing::MakeTurnCredentials("wrong-secret", "bench");
  bool met = true;
  for (const int loss : {0, 15, 30, 50}) {
    if (netns != nullptr && !netns->SetLoss(coturn.turn_port(), loss)) {
      std::printf("%s rows skipped: %s\n", transport, netns->error().c_str());
      return 0;
    }
    const Batch batch = [&](const TurnCredentials& credentials, int n, int done) {
      if (netns != nullptr) {
        return kestrel::testing::RunManyInNetns(netns->name(), coturn.turn_port(), credentials,
                                                /*tcp=*/true, n);
      }
      const uint32_t seed = 1 + static_cast<uint32_t>(done) + (&credentials == &bad ? 100000 : 0);
      return kestrel::testing::RunManyThroughLossyRelay(coturn.turn_port(), credentials,
                                                        loss / 100.0, seed, n);
    };
    const Rate healthy = Measure(batch, good, g_runs, true);
    Print(transport, loss, "healthy", healthy);
    const Rate refused = Measure(batch, bad, g_runs, false);
    Print(transport, loss, "wrong secret", refused);
    met = Met(loss, healthy, refused) && met;
  }
  return met ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  g_runs = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 10000) : 40;
  const int udp = MeasureRows("UDP", nullptr);
  if (udp == 2) {
    return 2;
  }
  int tcp = 1;
  kestrel::testing::LossyNetns netns("kestrel-loss-bench-" + std::to_string(getpid()));
  if (!netns.ok()) {
    std::printf("TCP rows skipped: %s\n", netns.error().c_str());
  } else {
    tcp = MeasureRows("TCP", &netns);
    if (tcp == 2) {
      return 2;
    }
  }
  const bool met = udp == 1 && tcp == 1;
  std::printf("%s\n", met ? "targets met" : "targets MISSED");
  return met ? 0 : 1;
}
