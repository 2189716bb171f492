// The verdict of a whole run, end to end: the real program, headless with autoexit, against a real
// coturn on 127.0.0.1 (or against ports where nothing answers). Checked: the exit code, the result
// table, the verdict line with its hint paragraphs in the log file, and that the run ended.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>
#include <tuple>

#include "tests/e2e/loopback_run_test.h"
#include "tests/e2e/program_runner.h"
#include "tests/e2e/verdict_log.h"
#include "tests/support/coturn_server.h"
#include "tests/support/host_network.h"

namespace {

using kestrel::testing::CoturnOptions;
using kestrel::testing::CoturnServer;
using std::chrono::seconds;

constexpr char kSecret[] = "verdict-e2e-secret";

// Two distinct UDP ports on 127.0.0.1 that were free a moment ago and have nothing listening now.
std::pair<uint16_t, uint16_t> TwoSilentPorts() {
  int fds[2];
  uint16_t ports[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    fds[i] = kestrel::testing::BindLoopback(SOCK_DGRAM, &ports[i]);
  }
  for (int fd : fds) {
    if (fd >= 0) {
      close(fd);
    }
  }
  return {ports[0], ports[1]};
}

const std::string kTopologyVerdict =
    "TURN server found but test failed (check STUN/TURN server topology)";

enum class Servers { kOnePort, kSeparatePorts, kNothingAnswers };

struct VerdictCase {
  const char* name;
  Servers servers;
  bool stun;  // stunurl given
  bool turn;  // turnurl, turnusr and turnpw given
  bool rightSecret;
  int code;
  std::string verdict;
  std::vector<std::string> hints;  // in log order
  std::set<std::string> rowTypes;  // the types of the table's rows
  std::string turnQuery = "";      // appended to the TURN entry
};

void PrintTo(const VerdictCase& c, std::ostream* os) {
  *os << c.name;
}

class Verdict : public e2e::LoopbackRunTest<VerdictCase> {
 protected:
  void SetUp() override {
    if (!CoturnServer::Available()) {
      GTEST_SKIP() << "coturn (/usr/bin/turnserver) not installed";
    }
    LoopbackRunTest::SetUp();
  }
};

TEST_P(Verdict, ExitCodeTableAndLog) {
  const VerdictCase& c = GetParam();
  std::unique_ptr<CoturnServer> coturn;
  std::string host = "127.0.0.1";
  uint16_t stunPort = 0;
  uint16_t turnPort = 0;
  if (c.servers == Servers::kNothingAnswers) {
    std::tie(stunPort, turnPort) = TwoSilentPorts();
    ASSERT_NE(stunPort, 0);
    ASSERT_NE(turnPort, 0);
  } else {
    CoturnOptions options;
    options.secret = kSecret;
    options.separateStunPort = c.servers == Servers::kSeparatePorts;
    options.enableCli = false;
    coturn = std::make_unique<CoturnServer>(options);
    ASSERT_TRUE(coturn->ok()) << coturn->error();
    host = coturn->host();
    stunPort = coturn->stun_port();
    turnPort = coturn->turn_port();
  }

  const std::string logPath = m_dir + "/verdict.log";
  const std::string password = c.rightSecret ? kSecret : "not-the-secret";
  std::vector<std::string> args;
  if (c.stun) {
    args.insert(args.end(), {"stunurl", host + ":" + std::to_string(stunPort)});
  }
  if (c.turn) {
    args.insert(args.end(), {"turnurl", host + ":" + std::to_string(turnPort) + c.turnQuery,
                             "turnusr", "alice", "turnpw", password});
  }
  args.insert(args.end(), {"logfile", logPath, "autoexit"});
  const e2e::ProgramRun run = e2e::RunKestrel(args, m_dir, seconds(120));
  const std::string log = e2e::ReadFile(logPath);
  const std::string shown = "\n--- log ---\n" + e2e::Readable(log);

  ASSERT_FALSE(run.timedOut) << "kestrel did not end within 120 s" << shown;
  EXPECT_EQ(run.exitCode, c.code) << shown;
  EXPECT_TRUE(e2e::EndsWith(log, e2e::ExpectedVerdictTail(c.verdict, c.hints, c.code)))
      << "verdict line, hint paragraphs and terminating line" << shown;
  for (const std::string* hint :
       {&e2e::kNoAnswerHint, &e2e::kCredentialsHint, &e2e::kTopologyHint}) {
    const bool expected = std::count(c.hints.begin(), c.hints.end(), *hint) > 0;
    EXPECT_EQ(e2e::CountOf(log, *hint), expected ? 1u : 0u) << *hint << shown;
  }
  EXPECT_EQ(log.find(password), std::string::npos) << "the password never reaches the log";

  // The table: host rows, and rows whose related address is one of the host's own addresses (no
  // NAT on loopback), the relay's external address on coturn's relay address.
  const std::vector<e2e::ResultRow> rows = e2e::ResultRows(log);
  std::set<std::string> types;
  std::set<std::string> hostAddresses;
  for (const auto& row : rows) {
    types.insert(row.type);
    if (row.type == "local") {
      EXPECT_EQ(row.external, "") << row.raw;
      hostAddresses.insert(row.local);
    }
  }
  EXPECT_EQ(types, c.rowTypes) << shown;
  for (const auto& row : rows) {
    EXPECT_FALSE(row.network.empty()) << row.raw;
    if (row.type == "stun") {
      EXPECT_EQ(row.external, row.local) << "reflexive address seen through loopback: " << row.raw;
    }
    if (row.type == "stun" || (row.type == "turn" && c.turnQuery.empty())) {
      EXPECT_TRUE(hostAddresses.count(row.local)) << "related address is a host's: " << row.raw;
    }
    if (row.type == "turn" && !c.turnQuery.empty()) {
      // Over TCP the related port is the connection's, not the host candidate's.
      const std::string ip = row.local.substr(0, row.local.rfind(':') + 1);
      EXPECT_TRUE(std::any_of(hostAddresses.begin(), hostAddresses.end(),
                              [&](const std::string& a) { return a.rfind(ip, 0) == 0; }))
          << "related address on a host's: " << row.raw;
    }
    if (row.type == "turn") {
      EXPECT_EQ(row.external.rfind(host + ":", 0), 0u) << row.raw;
    }
  }

  // A misplaced TURN server gets one line before the verdict: where it saw this host (a relay's
  // related address) and the host's network that lies in, with its interface.
  if (c.verdict.find(kTopologyVerdict) != std::string::npos) {
    std::set<std::string> expected;
    for (const auto& relay : rows) {
      const std::string net = relay.local.substr(0, relay.local.rfind('.'));
      const auto inNet = std::find_if(rows.begin(), rows.end(), [&](const e2e::ResultRow& row) {
        return row.type == "local" && row.local.substr(0, row.local.rfind('.')) == net;
      });
      if (relay.type == "turn" && inNet != rows.end()) {
        expected.insert("TURN server turn:" + host + ":" + std::to_string(turnPort) + c.turnQuery +
                        " saw this host at " + relay.local + ", in the host's own network " + net +
                        ".0/24 (" + inNet->network + ")" + e2e::kLineEnd);
      }
    }
    EXPECT_EQ(e2e::CountOf(log, " saw this host at "), 1u) << shown;
    const auto told = std::find_if(expected.begin(), expected.end(), [&](const std::string& line) {
      return log.find(line) != std::string::npos;
    });
    ASSERT_NE(told, expected.end()) << "the line on the misplaced TURN server" << shown;
    EXPECT_LT(log.find(*told), log.rfind("******* ")) << shown;
  }

  // The time line stays; the verdict does not depend on it. Silence lasts the whole schedule.
  const std::optional<int> elapsed = e2e::ElapsedSeconds(log);
  ASSERT_TRUE(elapsed.has_value()) << shown;
  if (c.servers == Servers::kNothingAnswers) {
    EXPECT_GE(*elapsed, 2) << shown;
    EXPECT_GE(run.elapsed, seconds(2));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Loopback, Verdict,
    ::testing::Values(
        VerdictCase{.name = "StunAndTurnOnOnePort",
                    .servers = Servers::kOnePort,
                    .stun = true,
                    .turn = true,
                    .rightSecret = true,
                    .code = 33,
                    .verdict = "STUN test passed, " + kTopologyVerdict,
                    .hints = {e2e::kTopologyHint},
                    .rowTypes = {"local", "stun", "turn"}},
        VerdictCase{.name = "StunAndTurnOnSeparatePorts",
                    .servers = Servers::kSeparatePorts,
                    .stun = true,
                    .turn = true,
                    .rightSecret = true,
                    .code = 33,
                    .verdict = "STUN test passed, " + kTopologyVerdict,
                    .hints = {e2e::kTopologyHint},
                    .rowTypes = {"local", "stun", "turn"}},
        VerdictCase{.name = "TurnOverTcp",
                    .servers = Servers::kOnePort,
                    .stun = true,
                    .turn = true,
                    .rightSecret = true,
                    .code = 33,
                    .verdict = "STUN test passed, " + kTopologyVerdict,
                    .hints = {e2e::kTopologyHint},
                    .rowTypes = {"local", "stun", "turn"},
                    .turnQuery = "?transport=tcp"},
        VerdictCase{.name = "WrongSecret",
                    .servers = Servers::kOnePort,
                    .stun = true,
                    .turn = true,
                    .rightSecret = false,
                    .code = 65,
                    .verdict = "STUN test passed, TURN test failed (check TURN credentials)",
                    .hints = {e2e::kCredentialsHint},
                    .rowTypes = {"local", "stun"}},
        VerdictCase{.name = "NothingAnswers",
                    .servers = Servers::kNothingAnswers,
                    .stun = true,
                    .turn = true,
                    .rightSecret = true,
                    .code = 51,
                    .verdict = "STUN test failed (no answer), TURN test failed (no answer)",
                    .hints = {e2e::kNoAnswerHint},
                    .rowTypes = {"local"}},
        VerdictCase{.name = "StunOnly",
                    .servers = Servers::kOnePort,
                    .stun = true,
                    .turn = false,
                    .rightSecret = true,
                    .code = 1,
                    .verdict = "STUN test passed",
                    .hints = {},
                    .rowTypes = {"local", "stun"}},
        VerdictCase{.name = "TurnOnly",
                    .servers = Servers::kOnePort,
                    .stun = false,
                    .turn = true,
                    .rightSecret = true,
                    .code = 32,
                    .verdict = kTopologyVerdict,
                    .hints = {e2e::kTopologyHint},
                    .rowTypes = {"local", "turn"}},
        VerdictCase{.name = "TurnOnlyWrongSecret",
                    .servers = Servers::kOnePort,
                    .stun = false,
                    .turn = true,
                    .rightSecret = false,
                    .code = 64,
                    .verdict = "TURN test failed (check TURN credentials)",
                    .hints = {e2e::kCredentialsHint},
                    .rowTypes = {"local"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
