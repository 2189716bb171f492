// The verdict in the network layouts it is about, end to end: coturn on a "server" host
// (203.0.113.10) in a namespace of its own, the real program in a "client" namespace behind a NAT
// router, on the server's own link, or with no interface but lo. Root and "ip netns" are needed;
// the test skips elsewhere and says why.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/e2e/netns_lab.h"
#include "tests/e2e/program_runner.h"
#include "tests/e2e/verdict_log.h"

namespace {

constexpr char kSecret[] = "topology-e2e-secret";

struct TopologyCase {
  const char* topology;  // of scripts/lab/netns.sh
  int code;
  std::string verdict;
  std::vector<std::string> hints;
  std::string clientIp;  // the client's own address
  std::string seenAs;    // the client's address as the server sees it
};

void PrintTo(const TopologyCase& c, std::ostream* os) {
  *os << c.topology;
}

bool StartsWith(const std::string& text, const std::string& start) {
  return text.rfind(start, 0) == 0;
}

class Topology : public e2e::LabTest, public ::testing::WithParamInterface<TopologyCase> {
 protected:
  std::string LabTopology() const override { return GetParam().topology; }
};

TEST_P(Topology, VerdictFromTheClientNamespace) {
  const TopologyCase& c = GetParam();
  uint16_t port = 3478;  // nothing listens in the isolated layout; no packet leaves it anyway
  if (c.code != 10) {
    ASSERT_NO_FATAL_FAILURE(StartCoturn(kSecret));
    port = m_coturn->turn_port();
  }

  const std::string server = std::string(e2e::kLabServerIp) + ":" + std::to_string(port);
  const std::string logPath = m_dir + "/topology.log";
  e2e::ProgramRun run;
  ASSERT_NO_FATAL_FAILURE(RunProgram({"stunurl", server, "turnurl", server, "turnusr", "alice",
                                      "turnpw", kSecret, "logfile", logPath, "autoexit"},
                                     &run));
  const std::string log = e2e::ReadFile(logPath);
  const std::string shown = "\n--- log ---\n" + e2e::Readable(log);

  ASSERT_FALSE(run.timedOut) << "kestrel did not end within 120 s" << shown;
  EXPECT_EQ(run.exitCode, c.code) << shown;
  if (c.code == 10) {
    EXPECT_TRUE(e2e::EndsWith(log, e2e::ExpectedNoCandidatesTail())) << shown;
    EXPECT_EQ(log.find("Type    Local IP"), std::string::npos) << "no table without rows";
    EXPECT_EQ(log.find("*******", log.rfind("Test result:")), std::string::npos)
        << "no verdict line" << shown;
    return;
  }
  EXPECT_TRUE(e2e::EndsWith(log, e2e::ExpectedVerdictTail(c.verdict, c.hints, c.code))) << shown;
  EXPECT_TRUE(e2e::ElapsedSeconds(log).has_value()) << shown;

  std::set<std::string> types;
  for (const e2e::ResultRow& row : e2e::ResultRows(log)) {
    types.insert(row.type);
    if (row.type == "local") {
      EXPECT_TRUE(StartsWith(row.local, c.clientIp + ":")) << row.raw;
    }
    if (row.type == "stun") {
      EXPECT_TRUE(StartsWith(row.local, c.clientIp + ":")) << row.raw;
      EXPECT_TRUE(StartsWith(row.external, c.seenAs + ":")) << row.raw;
    }
    if (row.type == "turn") {
      EXPECT_TRUE(StartsWith(row.local, c.seenAs + ":")) << "related address: " << row.raw;
      EXPECT_TRUE(StartsWith(row.external, std::string(e2e::kLabServerIp) + ":")) << row.raw;
    }
  }
  EXPECT_EQ(types, (std::set<std::string>{"local", "stun", "turn"})) << shown;
}

INSTANTIATE_TEST_SUITE_P(
    Namespaces, Topology,
    ::testing::Values(
        // Behind NAT the relay's related address is the router's, outside the client's /24.
        TopologyCase{
            "nat", 17, "STUN test passed, TURN test passed", {}, "192.168.1.2", "203.0.113.1"},
        // On the server's own link the relay maps the client to its own network.
        TopologyCase{"lan",
                     33,
                     "STUN test passed, TURN server found but test failed (check STUN/TURN "
                     "server topology)",
                     {e2e::kTopologyHint},
                     "203.0.113.2",
                     "203.0.113.2"},
        TopologyCase{"isolated", 10, "", {}, "", ""}),
    [](const auto& info) { return std::string(info.param.topology); });

}  // namespace
