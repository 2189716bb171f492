#include "tests/e2e/netns_lab.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace e2e {
namespace {

constexpr int kUnsupportedExit = 77;  // netns.sh: this system cannot build the topology

struct Outcome {
  int exitCode = -1;
  std::string output;
};

// Runs a command line of fixed words (no user input) through the shell, bounded by `timeout`,
// which stops it by its PID.
Outcome Run(const std::string& command) {
  Outcome outcome;
  FILE* pipe = popen(("timeout 30 " + command + " 2>&1").c_str(), "r");
  if (pipe == nullptr)
    return outcome;
  char buffer[512];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) outcome.output.append(buffer, n);
  const int status = pclose(pipe);
  if (status != -1 && WIFEXITED(status))
    outcome.exitCode = WEXITSTATUS(status);
  return outcome;
}

std::string Script() {
  return std::string(KESTREL_SOURCE_DIR) + "/scripts/lab/netns.sh";
}

}  // namespace

std::string NetnsLab::Unsupported() {
  if (geteuid() != 0)
    return "network namespaces need root (ip netns add)";
  const std::string probe = "kst-" + std::to_string(getpid()) + "-probe";
  const Outcome added = Run("ip netns add " + probe);
  if (added.exitCode != 0)
    return "ip netns add does not work here: " + added.output;
  // The tests run their commands inside namespaces; "ip netns exec" needs more than "add" does
  // (e.g. a root that is a mount point), so it is tried as they use it.
  const Outcome entered = Run("ip netns exec " + probe + " true");
  Run("ip netns del " + probe);
  if (entered.exitCode != 0)
    return "ip netns exec does not work here: " + entered.output;
  return "";
}

std::unique_ptr<NetnsLab> NetnsLab::ForTest(const std::string& topology, std::string* skip) {
  *skip = Unsupported();
  if (!skip->empty())
    return nullptr;
  auto lab = std::make_unique<NetnsLab>(topology);
  if (lab->unsupported()) {
    *skip = lab->error();
    return nullptr;
  }
  return lab;
}

NetnsLab::NetnsLab(const std::string& topology)
    : prefix_("kst-" + std::to_string(getpid()) + "-" + topology + "-") {
  const Outcome up = Run(Script() + " up " + topology + " " + prefix_);
  ok_ = up.exitCode == 0;
  unsupported_ = up.exitCode == kUnsupportedExit;
  if (!ok_)
    error_ = "netns.sh up " + topology + " failed: " + up.output;
}

NetnsLab::~NetnsLab() {
  Run(Script() + " down " + prefix_);
}

}  // namespace e2e
