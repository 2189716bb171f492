#include "tests/ice/lossy_run.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "platform/kit/ice/gatherer.h"
#include "tests/support/lossy_udp_relay.h"
#include "tests/support/netns.h"

// posix_spawn takes the environment explicitly; passing the process's own gives the spawned ip and
// nft the test's environment.
extern char** environ;

namespace kestrel::testing {
namespace {

using kit::ice::ServerKind;
using Result = kit::ice::ServerOutcome::Result;

// One run of the gatherer against STUN and TURN at 127.0.0.1:port, in the caller's namespace.
LossyRunResult GatherOnce(uint16_t port, const TurnCredentials& credentials, bool tcp) {
  // The gatherer writes this from its callbacks while this thread waits, so every access holds mu,
  // the final read after Close included.
  LossyRunResult result;
  std::mutex mu;
  std::condition_variable cv;
  kit::ice::GathererCallbacks callbacks;
  callbacks.on_candidate = [&](const kit::ice::Candidate& c) {
    std::lock_guard<std::mutex> lock(mu);
    result.srflx |= c.component == 1 && c.type == "stun";
    result.relay |= c.component == 1 && c.type == "relay";
    result.srflx_any |= c.type == "stun";
    result.relay_any |= c.type == "relay";
  };
  callbacks.on_outcome = [&](const kit::ice::ServerOutcome& o) {
    std::lock_guard<std::mutex> lock(mu);
    // Only TURN outcomes count here, so a lost or refused STUN Binding never sets auth_failed or
    // turn_unusable.
    if (o.kind != ServerKind::kTurn) {
      return;
    }
    result.auth_failed |= o.result == Result::kAuthFailed;
    result.turn_unusable |= o.result == Result::kErrorResponse || o.result == Result::kBadResponse;
  };
  const auto t0 = std::chrono::steady_clock::now();
  callbacks.on_state = [&](kit::ice::GatheringState s) {
    std::lock_guard<std::mutex> lock(mu);
    // Only the first kComplete counts, so complete_ms and the notification reflect when completion
    // was first reported.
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
  // If Start refuses the server list there is no wait, and the result stays all false, completed
  // included.
  if (g.Start(
          {{ServerKind::kStun, "127.0.0.1", port, false, "", ""},
           {ServerKind::kTurn, "127.0.0.1", port, tcp, credentials.username, credentials.password}},
          callbacks)) {
    // The chain's bound ends every run; the wide margin only proves that it ends.
    std::unique_lock<std::mutex> lock(mu);
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return result.completed; });
  }
  g.Close();  // no callback after this
  std::lock_guard<std::mutex> lock(mu);
  // Read after Close, so releases that Close was still waiting on when it ended are counted.
  result.releases_unanswered = g.stats().refreshes_failed;
  return result;
}

// Runs a command (no shell) and waits for it; its exit status, or -1.
int RunCommand(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn does not search PATH, which is why kIp and kNft are absolute paths. A failed
  // spawn, a failed wait and a child killed by a signal all give -1.
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    return -1;
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
    return -1;
  }
  return WEXITSTATUS(status);
}

constexpr const char* kIp = "/usr/sbin/ip";
constexpr const char* kNft = "/usr/sbin/nft";

}  // namespace

LossyRunResult RunThroughLossyRelay(uint16_t server_port, const TurnCredentials& credentials,
                                    double loss, uint32_t seed) {
  LossyUdpRelay relay(server_port, loss, seed);
  // A relay that could not bind reports port 0; the run is skipped and its default result counts
  // as not completed.
  if (relay.port() == 0) {
    return {};
  }
  return GatherOnce(relay.port(), credentials, false);
}

std::vector<LossyRunResult> RunManyThroughLossyRelay(uint16_t server_port,
                                                     const TurnCredentials& credentials,
                                                     double loss, uint32_t first_seed, int runs) {
  std::vector<std::future<LossyRunResult>> pending;
  for (int i = 0; i < runs; ++i) {
    // Each run gets its own relay and seed: first_seed 1000 with 20 runs uses seeds 1000 to 1019.
    pending.push_back(std::async(std::launch::async, RunThroughLossyRelay, server_port, credentials,
                                 loss, first_seed + static_cast<uint32_t>(i)));
  }
  std::vector<LossyRunResult> results;
  for (auto& p : pending) {
    results.push_back(p.get());
  }
  return results;
}

LossyNetns::LossyNetns(std::string name) : m_name(std::move(name)) {
  if (getuid() != 0) {
    m_error = "not root: no network namespace";
    return;
  }
  if (RunCommand({kIp, "netns", "add", m_name}) != 0) {
    m_error = "ip netns add " + m_name + " failed";
    return;
  }
  // Set as soon as the namespace exists, so the destructor deletes it even when bringing lo up
  // fails below.
  m_made = true;
  if (RunCommand({kIp, "-n", m_name, "link", "set", "lo", "up"}) != 0) {
    m_error = "ip -n " + m_name + " link set lo up failed";
  }
}

LossyNetns::~LossyNetns() {
  if (m_made) {
    RunCommand({kIp, "netns", "del", m_name});
  }
}

bool LossyNetns::SetLoss(uint16_t port, int percent) {
  const std::string p = std::to_string(port);
  // Flushing the ruleset first makes a later call replace the earlier rules. "numgen random mod
  // 100 < percent" drops about 30 of every 100 matching packets at percent 30, and none at 0. One
  // rule matches the destination port and one the source port, so both requests and answers are
  // dropped.
  const std::string rules =
      "flush ruleset; add table inet loss; "
      "add chain inet loss in { type filter hook input priority 0; }; "
      "add rule inet loss in meta l4proto { tcp, udp } th dport " +
      p + " numgen random mod 100 < " + std::to_string(percent) +
      " drop; "
      "add rule inet loss in meta l4proto { tcp, udp } th sport " +
      p + " numgen random mod 100 < " + std::to_string(percent) + " drop";
  if (RunCommand({kIp, "netns", "exec", m_name, kNft, rules}) != 0) {
    m_error = "nft refused the loss rules";
    return false;
  }
  return true;
}

std::vector<LossyRunResult> RunManyInNetns(const std::string& netns, uint16_t server_port,
                                           const TurnCredentials& credentials, bool tcp, int runs) {
  std::vector<std::future<LossyRunResult>> pending;
  for (int i = 0; i < runs; ++i) {
    // The lambda captures the parameters by reference; they stay valid because every future is
    // drained below before the function returns.
    pending.push_back(std::async(std::launch::async, [&] {
      LossyRunResult result;
      // The gatherer's worker, started from this thread, lives in the namespace too.
      RunInNetns(netns, [&] { result = GatherOnce(server_port, credentials, tcp); });
      return result;
    }));
  }
  std::vector<LossyRunResult> results;
  for (auto& p : pending) {
    results.push_back(p.get());
  }
  return results;
}

}  // namespace kestrel::testing
