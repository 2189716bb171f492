/*
 * Builds and tears down network-namespace labs by running the netns.sh script and "ip netns"
 * through the shell, and implements the LabTest fixture on top of them. Every command goes through
 * Run, which collects combined output and the exit code. ForTest probes the system with
 * Unsupported first, then builds a lab whose namespaces share one per-process prefix, which the
 * destructor hands to "down". LabTest::SetUp chooses lab or loopback from LabTopology. StartCoturn
 * and RunProgram place coturn and the program in the server and client namespaces, and TearDown
 * stops coturn before the lab goes.
 */
#include "tests/e2e/netns_lab.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>

#include "tests/support/host_network.h"
#include "tests/support/netns.h"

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
  // The "timeout 30" prefix bounds every command. "2>&1" folds stderr into the output, so the
  // script's and ip's messages reach the error strings.
  FILE* pipe = popen(("timeout 30 " + command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    return outcome;
  }
  char buffer[512];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    outcome.output.append(buffer, n);
  }
  const int status = pclose(pipe);
  // exitCode stays -1 when pclose fails or a signal ended the command, so such a run never counts
  // as success or as unsupported.
  if (status != -1 && WIFEXITED(status)) {
    outcome.exitCode = WEXITSTATUS(status);
  }
  return outcome;
}

std::string Script() {
  return std::string(KESTREL_SOURCE_DIR) + "/scripts/lab/netns.sh";
}

}  // namespace

std::string NetnsLab::Unsupported() {
  if (geteuid() != 0) {
    return "network namespaces need root (ip netns add)";
  }
  // The PID in the name keeps test processes that run at once from clashing over one probe
  // namespace.
  const std::string probe = "kst-" + std::to_string(getpid()) + "-probe";
  const Outcome added = Run("ip netns add " + probe);
  if (added.exitCode != 0) {
    return "ip netns add does not work here: " + added.output;
  }
  // The tests run their commands inside namespaces; "ip netns exec" needs more than "add" does
  // (e.g. a root that is a mount point), so it is tried as they use it.
  const Outcome entered = Run("ip netns exec " + probe + " true");
  // The probe is deleted before the exec result is checked, so it is removed whether exec worked
  // or not.
  Run("ip netns del " + probe);
  if (entered.exitCode != 0) {
    return "ip netns exec does not work here: " + entered.output;
  }
  return "";
}

std::unique_ptr<NetnsLab> NetnsLab::ForTest(const std::string& topology, std::string* skip) {
  *skip = Unsupported();
  if (!skip->empty()) {
    return nullptr;
  }
  auto lab = std::make_unique<NetnsLab>(topology);
  // Only exit code 77 turns into a skip here. Any other failed lab is returned, and SetUp's ASSERT
  // on ok() fails the test with its error.
  if (lab->unsupported()) {
    *skip = lab->error();
    return nullptr;
  }
  return lab;
}

NetnsLab::NetnsLab(const std::string& topology)
    : m_prefix("kst-" + std::to_string(getpid()) + "-" + topology + "-") {
  const Outcome up = Run(Script() + " up " + topology + " " + m_prefix);
  m_ok = up.exitCode == 0;
  // A nonzero exit other than kUnsupportedExit leaves both flags false and counts as a real
  // failure.
  m_unsupported = up.exitCode == kUnsupportedExit;
  if (!m_ok) {
    m_error = "netns.sh up " + topology + " failed: " + up.output;
  }
}

NetnsLab::~NetnsLab() {
  Run(Script() + " down " + m_prefix);
}

void LabTest::SetUp() {
  if (!kestrel::testing::CoturnServer::Available()) {
    GTEST_SKIP() << "coturn (" << kestrel::testing::CoturnServer::kBinary << ") not installed";
  }
  const std::string topology = LabTopology();
  if (topology.empty()) {
    if (!kestrel::testing::HasNonLoopbackIpv4()) {
      GTEST_SKIP() << "no IPv4 interface address besides loopback to reach 127.0.0.1 from";
    }
  } else {
    std::string skip;
    m_lab = NetnsLab::ForTest(topology, &skip);
    if (!m_lab) {
      GTEST_SKIP() << skip;
    }
    ASSERT_TRUE(m_lab->ok()) << m_lab->error();
  }
  m_temp.emplace();
  ASSERT_TRUE(m_temp->ok());
  m_dir = m_temp->path();
}

void LabTest::TearDown() {
  m_coturn.reset();  // stopped by PID before its namespace goes
  m_lab.reset();
  if (HasFailure() && m_temp && m_temp->ok()) {
    std::cout << "log kept in " << m_temp->Keep() << "\n";
  }
}

void LabTest::StartCoturn(const std::string& secret, const std::vector<std::string>& extraArgs) {
  kestrel::testing::CoturnOptions options;
  options.secret = secret;
  options.enableCli = false;
  if (m_lab) {
    options.listeningIp = kLabServerIp;
    options.netns = m_lab->Namespace("server");
  }
  options.extraArgs = extraArgs;
  m_coturn = std::make_unique<kestrel::testing::CoturnServer>(options);
  ASSERT_TRUE(m_coturn->ok()) << m_coturn->error();
}

void LabTest::RunProgram(const std::vector<std::string>& args, ProgramRun* run) {
  const auto bound = std::chrono::seconds(120);
  if (!m_lab) {
    *run = RunKestrel(args, m_dir, bound);
    return;
  }
  std::string error;
  // RunInNetns runs the callback inside the client namespace. When it cannot enter, it reports
  // through error and the assertion fails.
  ASSERT_TRUE(kestrel::testing::RunInNetns(
      m_lab->Namespace("client"), [&] { *run = RunKestrel(args, m_dir, bound); }, &error))
      << error;
}

}  // namespace e2e
