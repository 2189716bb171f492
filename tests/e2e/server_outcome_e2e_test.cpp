// The verdict of each half from what its own server did, end to end: the real program, headless
// with autoexit, against a real coturn (and, for a late 401, a scripted responder), on loopback or
// in network namespaces. Each row: what the servers do, the exit code, the verdict line and the
// log line on each failed server. The time a run takes decides nothing here.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/netns_lab.h"
#include "tests/e2e/program_runner.h"
#include "tests/e2e/verdict_log.h"
#include "tests/hostile/hostile_server.h"
#include "tests/support/host_network.h"

namespace {

constexpr char kSecret[] = "outcome-e2e-secret";
// The server's IPv6 address in the nat6 lab, written with its last 32 bits dotted: an entry
// needs two dots to pass the tool's check.
constexpr char kServerIp6[] = "[2001:db8:20::203.0.113.10]";
constexpr char kServerIp6Plain[] = "2001:db8:20::cb00:710a";
// A name in the reserved .invalid domain, looked up only inside a namespace with no way out.
constexpr char kNoSuchName[] = "turn.kestrel-e2e.invalid";

// Where the program runs: on the host against 127.0.0.1, or in the client namespace of a lab of
// scripts/lab/netns.sh.
enum class Where { kLoopback, kLan, kNat6 };
enum class Stun { kCoturn, kSilent };
enum class Turn { kCoturn, kLate401, kTcpNothingListening, kNoSuchName };

struct OutcomeCase {
  const char* name;
  Where where;
  Stun stun;
  Turn turn;
  bool rightSecret;
  int code;
  std::string verdict;
  // The beginnings of the lines on failed servers; "{stun}" and "{turn}" stand for the entries.
  std::vector<std::string> lines;
};

void PrintTo(const OutcomeCase& c, std::ostream* os) {
  *os << c.name;
}

// A loopback port of the given type that nothing listens on now.
uint16_t SilentPort(int type) {
  uint16_t port = 0;
  const int fd = kestrel::testing::BindLoopback(type, &port);
  if (fd >= 0) {
    close(fd);
  }
  return port;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

std::vector<std::string> HintsOf(const std::string& verdict) {
  std::vector<std::string> hints;
  if (verdict.find("(no answer)") != std::string::npos) {
    hints.push_back(e2e::kNoAnswerHint);
  }
  if (verdict.find("(check TURN credentials)") != std::string::npos) {
    hints.push_back(e2e::kCredentialsHint);
  }
  if (verdict.find("check STUN/TURN server topology") != std::string::npos) {
    hints.push_back(e2e::kTopologyHint);
  }
  return hints;
}

class ServerOutcome : public e2e::LabTest, public ::testing::WithParamInterface<OutcomeCase> {
 protected:
  std::string LabTopology() const override {
    const Where where = GetParam().where;
    if (where == Where::kLoopback) {
      return "";
    }
    return where == Where::kLan ? "lan" : "nat6";
  }

  std::unique_ptr<hostile::HostileServer> m_responder;
};

TEST_P(ServerOutcome, EachHalfFromItsOwnServer) {
  const OutcomeCase& c = GetParam();
  std::vector<std::string> coturnArgs;
  if (c.where == Where::kNat6) {
    coturnArgs = {std::string("--listening-ip=") + kServerIp6Plain,
                  std::string("--relay-ip=") + kServerIp6Plain};
  }
  ASSERT_NO_FATAL_FAILURE(StartCoturn(kSecret, coturnArgs));
  const std::string host = c.where == Where::kNat6 ? kServerIp6 : m_coturn->host();
  const std::string coturnAt = host + ":" + std::to_string(m_coturn->turn_port());

  std::string stun = "stun:" + coturnAt;
  if (c.stun == Stun::kSilent) {
    stun = "stun:127.0.0.1:" + std::to_string(SilentPort(SOCK_DGRAM));
  }
  std::string turn = "turn:" + coturnAt;
  switch (c.turn) {
    case Turn::kCoturn:
      break;
    case Turn::kLate401:
      m_responder = std::make_unique<hostile::HostileServer>(hostile::Behaviour::kLateUnauthorized);
      ASSERT_TRUE(m_responder->ok());
      turn = "turn:127.0.0.1:" + std::to_string(m_responder->port());
      break;
    case Turn::kTcpNothingListening:
      turn = "turn:127.0.0.1:" + std::to_string(SilentPort(SOCK_STREAM)) + "?transport=tcp";
      break;
    case Turn::kNoSuchName:
      turn = std::string("turn:") + kNoSuchName + ":3478";
      break;
  }

  const std::string logPath = m_dir + "/outcome.log";
  const std::vector<std::string> args = {
      "stunurl", stun,    "turnurl", turn,
      "turnusr", "alice", "turnpw",  c.rightSecret ? kSecret : "not-the-secret",
      "logfile", logPath, "autoexit"};
  e2e::ProgramRun run;
  ASSERT_NO_FATAL_FAILURE(RunProgram(args, &run));
  const std::string log = e2e::ReadFile(logPath);
  const std::string shown = "\n--- log ---\n" + e2e::Readable(log);

  ASSERT_FALSE(run.timedOut) << "kestrel did not end within 120 s" << shown;
  EXPECT_EQ(run.exitCode, c.code) << shown;
  EXPECT_TRUE(e2e::EndsWith(log, e2e::ExpectedVerdictTail(c.verdict, HintsOf(c.verdict), c.code)))
      << shown;
  const size_t verdictAt = log.rfind("******* ");
  for (const std::string& pattern : c.lines) {
    const std::string line = Replace(Replace(pattern, "{stun}", stun), "{turn}", turn);
    EXPECT_EQ(kestrel::testing::CountOf(log, line), 1u) << line << shown;
    EXPECT_LT(log.find(line), verdictAt) << "before the verdict: " << line << shown;
  }
  EXPECT_EQ(kestrel::testing::CountOf(log, " server stun:") +
                kestrel::testing::CountOf(log, " server turn:"),
            c.lines.size())
      << "one line per failed server, none for the others" << shown;
  if (c.where == Where::kNat6) {
    bool overIpv6 = false;
    for (const e2e::ResultRow& row : e2e::ResultRows(log)) {
      overIpv6 |= row.type == "turn" && row.local.rfind("[2001:db8:10::2]:", 0) == 0;
    }
    EXPECT_TRUE(overIpv6) << "a relay allocated over IPv6, the client's own address related"
                          << shown;
  }
}

const std::string kStunNoAnswer = "STUN test failed (no answer)";
const std::string kTurnCredentials = "TURN test failed (check TURN credentials)";
const std::string kTurnNoAnswer = "TURN test failed (no answer)";

INSTANTIATE_TEST_SUITE_P(
    Servers, ServerOutcome,
    ::testing::Values(
        // The TURN server's 401 is what the verdict reports, however long the silent STUN server
        // keeps the run going.
        OutcomeCase{"SilentStunWrongSecret",
                    Where::kLoopback,
                    Stun::kSilent,
                    Turn::kCoturn,
                    false,
                    0x03 + 0x40,
                    kStunNoAnswer + ", " + kTurnCredentials,
                    {"STUN server {stun}: nothing came within ",
                     "TURN server {turn} answered 401 Unauthorized to the authenticated "
                     "Allocate"}},
        // Each 401 comes 1.3 s after its request, past the first retransmission.
        OutcomeCase{"Late401",
                    Where::kLoopback,
                    Stun::kCoturn,
                    Turn::kLate401,
                    true,
                    0x01 + 0x40,
                    "STUN test passed, " + kTurnCredentials,
                    {"TURN server {turn} answered 401 Unauthorized to the authenticated "
                     "Allocate"}},
        // A refused TCP connection is no answer, though it comes at once.
        OutcomeCase{"TurnTcpNothingListening",
                    Where::kLoopback,
                    Stun::kCoturn,
                    Turn::kTcpNothingListening,
                    true,
                    0x01 + 0x30,
                    "STUN test passed, " + kTurnNoAnswer,
                    {"TURN server {turn}: nothing came (TCP connect failed: Connection refused)"}},
        // In the lab the lookup cannot leave the machine: it fails at once.
        OutcomeCase{"TurnNameDoesNotResolve",
                    Where::kLan,
                    Stun::kCoturn,
                    Turn::kNoSuchName,
                    true,
                    0x01 + 0x30,
                    "STUN test passed, " + kTurnNoAnswer,
                    {"TURN server {turn}: the name did not resolve ("}},
        // The TURN server on the client's own network: still misplaced.
        OutcomeCase{"TurnInTheClientsNetwork",
                    Where::kLan,
                    Stun::kCoturn,
                    Turn::kCoturn,
                    true,
                    0x01 + 0x20,
                    "STUN test passed, TURN server found but test failed (check STUN/TURN "
                    "server topology)",
                    {"TURN server {turn} saw this host at 203.0.113.2:"}},
        // IPv6 has no NAT: the relay allocated over IPv6 has the client's own address as related
        // address, and its relayed address is the server's. A server in another /64 passes.
        OutcomeCase{"Ipv6RelayInAnotherSlash64",
                    Where::kNat6,
                    Stun::kCoturn,
                    Turn::kCoturn,
                    true,
                    0x01 + 0x10,
                    "STUN test passed, TURN test passed",
                    {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
