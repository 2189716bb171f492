// The TURN entry "<address>?transport=tcp", without a port: the program's normal form puts the
// default port after the query ("turn:<address>?transport=tcp:3478"), and the run must reach the
// TURN server over TCP on port 3478. coturn listens there on a random 127.x.y.z address (so that
// other runs on the host do not collide) with no UDP listener at all: a relay can only come over
// TCP.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>

#include "tests/e2e/loopback_run_test.h"
#include "tests/e2e/program_runner.h"
#include "tests/e2e/verdict_log.h"
#include "tests/support/coturn_server.h"

namespace {

using kestrel::testing::CoturnOptions;
using kestrel::testing::CoturnServer;

constexpr char kSecret[] = "tcp-entry-secret";

// 127.a.b.c with each part from 2 to 254: an address of the loopback net that nothing else uses.
std::string RandomLoopbackAddress() {
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> part(2, 254);
  return "127." + std::to_string(part(rng)) + "." + std::to_string(part(rng)) + "." +
         std::to_string(part(rng));
}

class TurnTcpEntry : public e2e::LoopbackRunTest<int> {
 protected:
  void SetUp() override {
    if (!CoturnServer::Available()) {
      GTEST_SKIP() << "coturn (/usr/bin/turnserver) not installed";
    }
    LoopbackRunTest::SetUp();
  }
};

TEST_P(TurnTcpEntry, EntryWithoutPortReachesTheServerOverTcpOn3478) {
  CoturnOptions options;
  options.secret = kSecret;
  options.enableCli = false;
  options.listeningIp = RandomLoopbackAddress();
  options.port = 3478;
  options.tcpOnly = true;
  CoturnServer coturn(options);
  ASSERT_TRUE(coturn.ok()) << coturn.error();

  const std::string logPath = m_dir + "/tcp-entry.log";
  const e2e::ProgramRun run =
      e2e::RunKestrel({"turnurl", coturn.host() + "?transport=tcp", "turnusr", "alice", "turnpw",
                       kSecret, "logfile", logPath, "autoexit"},
                      m_dir, std::chrono::seconds(15));
  const std::string log = e2e::ReadFile(logPath);
  const std::string shown = "\n--- log ---\n" + e2e::Readable(log);
  ASSERT_FALSE(run.timedOut) << shown;

  EXPECT_EQ(e2e::CountOf(log, "TURN server used: turn:" + coturn.host() + "?transport=tcp:3478"),
            1u)
      << shown;
  const std::vector<e2e::ResultRow> rows = e2e::ResultRows(log);
  EXPECT_TRUE(std::any_of(rows.begin(), rows.end(),
                          [](const e2e::ResultRow& r) { return r.type == "turn"; }))
      << "a relay, which only TCP could have brought" << shown;
  // The TURN half found its server (16 passed, 32 passed with a topology remark).
  EXPECT_TRUE((run.exitCode & 0xF0) == 0x10 || (run.exitCode & 0xF0) == 0x20)
      << "exit code " << run.exitCode << shown;
}

INSTANTIATE_TEST_SUITE_P(Loopback, TurnTcpEntry, ::testing::Values(0));

}  // namespace
