// A lab of network namespaces for one test, built and torn down by scripts/lab/netns.sh. The
// namespaces are named "kst-<pid>-<topology>-<host>", so parallel tests never share one; the
// destructor deletes every namespace (and with it every veth) that this lab made. LabTest is the
// fixture of the end-to-end tests that run the program against coturn, in a lab or on loopback.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/program_runner.h"
#include "tests/support/coturn_server.h"

namespace e2e {

class NetnsLab {
 public:
  // Why network namespaces cannot be used here (not root, "ip netns add" or "ip netns exec"
  // fails); empty when they can.
  static std::string Unsupported();

  // For a test's SetUp: the lab of the topology; null, with *skip saying why, when this system
  // cannot build it (the test skips). A lab that failed otherwise has ok() false.
  static std::unique_ptr<NetnsLab> ForTest(const std::string& topology, std::string* skip);

  // Builds the topology ("nat", "nat6", "lan" or "isolated"). On failure ok() is false and error()
  // says why; unsupported() tells a missing capability (skip) from a real failure.
  explicit NetnsLab(const std::string& topology);
  ~NetnsLab();
  NetnsLab(const NetnsLab&) = delete;
  NetnsLab& operator=(const NetnsLab&) = delete;

  bool ok() const { return m_ok; }
  bool unsupported() const { return m_unsupported; }
  const std::string& error() const { return m_error; }
  // The namespace of a host of the topology: "server", "router" or "client".
  std::string Namespace(const std::string& host) const { return m_prefix + host; }

 private:
  std::string m_prefix;
  bool m_ok = false;
  bool m_unsupported = false;
  std::string m_error;
};

// The address of the lab's "server" host.
inline constexpr char kLabServerIp[] = "203.0.113.10";

// A test of the real program against coturn, in the client namespace of a lab or, without one, on
// the host against 127.0.0.1. SetUp skips, and says why, where coturn, the lab or (on loopback) an
// interface address to reach 127.0.0.1 from is missing; each test has a working directory of its
// own, kept and named when the test fails; coturn is stopped by its PID before the lab goes.
class LabTest : public ::testing::Test {
 protected:
  // The topology of scripts/lab/netns.sh the test runs in; empty: loopback, no lab.
  virtual std::string LabTopology() const = 0;

  void SetUp() override;
  void TearDown() override;

  // Starts coturn with the secret: on kLabServerIp in the lab's server namespace, or on 127.0.0.1.
  void StartCoturn(const std::string& secret, const std::vector<std::string>& extraArgs = {});
  // Runs the program in m_dir, in the lab's client namespace when there is a lab; 120 s at most.
  void RunProgram(const std::vector<std::string>& args, ProgramRun* run);

  std::unique_ptr<NetnsLab> m_lab;
  std::unique_ptr<kestrel::testing::CoturnServer> m_coturn;
  std::optional<TempDir> m_temp;
  std::string m_dir;
};

}  // namespace e2e
