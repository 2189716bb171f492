// The real program, headless with autoexit, against servers that misbehave on purpose: malformed
// and foreign answers, floods, forged signatures, half answers and stalled TCP streams. Whatever
// comes, every run ends by itself, exits normally with the result code of what really came from
// each server, and leaves one line per failed server and its verdict line in the log.
//
// How each expected code follows: nothing usable came, so no "stun" or "relay" candidate was
// made. Answers that the client drops (garbage, foreign ids, a wrong signature) are nothing valid:
// the transaction times out and its server counts as "no answer" (STUN 3, TURN 0x30), also after a
// 401 whose authenticated retry gets no answer. A TCP stream that is no STUN framing is an answer
// a TURN client cannot use: "check TURN credentials" (0x40); so is an Allocate success, signed
// with the right key, whose relayed or mapped address no client can use.
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tests/e2e/loopback_run_test.h"
#include "tests/e2e/program_runner.h"
#include "tests/hostile/hostile_server.h"
#include "tests/ice/gatherer_test_util.h"
#include "tests/support/hint_texts.h"
#include "tests/support/host_network.h"

namespace {

using hostile::Behaviour;
using hostile::HostileServer;
using std::chrono::seconds;

const std::string kEnd = "\r\n\r";

// The first line of a hint paragraph: the log holds it once per paragraph.
std::string FirstLine(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

const std::string kNoAnswerHint = FirstLine(kestrel::testing::kNoAnswerHintText);
const std::string kCredentialsHint = FirstLine(kestrel::testing::kCredentialsHintText);

using kestrel::testing::CountOf;

// The last line an autoexit run writes.
std::string TerminatingLine(int code) {
  char line[64];
  snprintf(line, sizeof line, "Terminating (RC = 0x%x, %d(d))", code, code);
  return line + kEnd;
}

struct Server {
  Behaviour behaviour;
  int copies = 1;  // messages per request: 2000 is a flood
};

struct HostileCase {
  const char* name;
  std::optional<Server> stun = std::nullopt;  // no stunurl when absent
  std::optional<Server> turn = std::nullopt;  // no turnurl/turnusr/turnpw when absent
  bool onePort = false;                       // STUN and TURN are one server (the STUN one)
  bool turnTcp = false;                       // turnurl with ?transport=tcp
  bool turnIpv6 = false;                      // the TURN server on ::1 (asked over IPv6)
  int code;
  std::string verdict;
  std::string turnSays = "";    // the line on the TURN server after its entry; checked when given
  std::string serverLine = "";  // when set: what the failed server's line says
};

// Whether the server answers an unsigned request with a 401, so that the client signs the next.
bool UnauthorizedFirst(Behaviour behaviour) {
  switch (behaviour) {
    case Behaviour::kWrongIntegrity:
    case Behaviour::kUnauthorizedThenSilence:
    case Behaviour::kRelayedUnspecified:
    case Behaviour::kRelayedMulticast:
    case Behaviour::kRelayedIpv6:
    case Behaviour::kMappedUnspecified:
    case Behaviour::kRelayedPortZero:
    case Behaviour::kMappedIpv4:
      return true;
    default:
      return false;
  }
}

void PrintTo(const HostileCase& c, std::ostream* os) {
  *os << c.name;
}

using HostileRun = e2e::LoopbackRunTest<HostileCase>;

TEST_P(HostileRun, EndsInTimeWithTheVerdictOfWhatCame) {
  const HostileCase& c = GetParam();
  std::unique_ptr<HostileServer> stun;
  std::unique_ptr<HostileServer> turn;
  std::vector<std::string> args;
  if (c.stun) {
    stun = std::make_unique<HostileServer>(c.stun->behaviour, c.stun->copies);
    ASSERT_TRUE(stun->ok());
    args.insert(args.end(), {"stunurl", "127.0.0.1:" + std::to_string(stun->port())});
  }
  if (c.turnIpv6 && kestrel::testing::CountUsableIpv6() == 0) {
    GTEST_SKIP() << "no global IPv6 address on this host to ask ::1 from";
  }
  // ::1 written with its last 32 bits dotted: an entry needs two dots, and one with its prefix
  // is taken as it stands.
  const std::string turnHost = c.turnIpv6 ? "[::0.0.0.1]" : "127.0.0.1";
  if (c.turn) {
    if (!c.onePort) {
      turn = std::make_unique<HostileServer>(c.turn->behaviour, c.turn->copies,
                                             HostileServer::Withheld{},
                                             c.turnIpv6 ? AF_INET6 : AF_INET);
      if (c.turnIpv6 && !turn->ok()) {
        GTEST_SKIP() << "::1 is not available";
      }
      ASSERT_TRUE(turn->ok());
    }
    const uint16_t port = c.onePort ? stun->port() : turn->port();
    args.insert(args.end(), {"turnurl",
                             (c.turnIpv6 ? "turn:" : "") + turnHost + ":" + std::to_string(port) +
                                 (c.turnTcp ? "?transport=tcp" : ""),
                             "turnusr", "alice", "turnpw", hostile::kSharedSecret});
  }
  const std::string logPath = m_dir + "/hostile.log";
  args.insert(args.end(), {"logfile", logPath, "autoexit"});

  const e2e::ProgramRun run = e2e::RunKestrel(args, m_dir, seconds(120));
  const std::string log = e2e::ReadFile(logPath);
  const std::string shown = "\n--- log ---\n" + log;

  ASSERT_FALSE(run.timedOut)
      << "kestrel still ran after 120 s: a run ends by itself, whatever the servers do" << shown;
  EXPECT_EQ(run.exitCode, c.code) << "-1: ended by a signal" << shown;
  EXPECT_EQ(CountOf(log, "******* " + c.verdict + " *******" + kEnd), 1u) << shown;
  EXPECT_EQ(CountOf(log, kNoAnswerHint),
            c.verdict.find("(no answer)") != std::string::npos ? 1u : 0u);
  EXPECT_EQ(CountOf(log, kCredentialsHint),
            c.verdict.find("(check TURN credentials)") != std::string::npos ? 1u : 0u);
  // The terminating line ends the run's part; only the kit's lines on allocations it could not
  // release (from the teardown that follows) may come after it.
  const size_t terminatingAt = log.rfind(TerminatingLine(c.code));
  ASSERT_NE(terminatingAt, std::string::npos) << shown;
  for (size_t at = terminatingAt + TerminatingLine(c.code).size(); at < log.size();) {
    const size_t end = log.find(kEnd, at);
    const std::string line = log.substr(at, end - at);
    EXPECT_TRUE(line.starts_with("TURN server ") &&
                line.find(": the release of ") != std::string::npos &&
                (line.find(" was refused (") != std::string::npos ||
                 line.find(" was not confirmed (") != std::string::npos))
        << line << shown;
    at = end == std::string::npos ? log.size() : end + kEnd.size();
  }
  // One line on each failed server, before the verdict.
  const size_t verdictAt = log.find("******* " + c.verdict);
  for (const auto& [label, failed] :
       {std::pair{"STUN server stun:", c.verdict.find("STUN test failed")},
        std::pair{"TURN server turn:", c.verdict.find("TURN test failed")}}) {
    const size_t lineAt = log.find(label);
    EXPECT_EQ(CountOf(log, label), failed != std::string::npos ? 1u : 0u) << label << shown;
    if (failed != std::string::npos) {
      EXPECT_LT(lineAt, verdictAt) << label << shown;
    }
  }
  if (!c.turnSays.empty()) {
    const uint16_t port = c.onePort ? stun->port() : turn->port();
    const std::string line =
        "TURN server turn:" + turnHost + ":" + std::to_string(port) + c.turnSays + kEnd;
    EXPECT_EQ(CountOf(log, line), 1u) << line << shown;
  }
  if (!c.serverLine.empty()) {
    EXPECT_EQ(CountOf(log, c.serverLine), 1u) << shown;
  }

  // The servers were really asked, and really misbehaved.
  using Expected = std::pair<const HostileServer*, std::optional<Server>>;
  for (const auto& [server, expected] :
       {Expected{stun.get(), c.stun}, Expected{turn.get(), c.turn}}) {
    if (server == nullptr) {
      continue;
    }
    if (expected->behaviour != Behaviour::kResetAtAccept) {
      EXPECT_GT(server->requests(), 0);
    }
    if (expected->copies > 1) {
      EXPECT_GE(server->sent(), expected->copies);
    }
    if (UnauthorizedFirst(expected->behaviour)) {
      EXPECT_GT(server->signed_requests(), 0) << "the client answered the 401";
    }
  }
  if (c.turnTcp) {
    EXPECT_GT((turn ? turn : stun)->accepted(), 0);
  }
}

constexpr int kFlood = 2000;
const std::string kStunNoAnswer = "STUN test failed (no answer)";
const std::string kTurnNoAnswer = "TURN test failed (no answer)";
const std::string kTurnCredentials = "TURN test failed (check TURN credentials)";
const std::string kUnusable =
    " answered the authenticated Allocate with an answer that cannot be used (Allocate success "
    "with ";

INSTANTIATE_TEST_SUITE_P(
    Behaviours, HostileRun,
    ::testing::Values(
        // Contrast: the same server answering properly passes STUN at once (1).
        HostileCase{.name = "StunAnswered",
                    .stun = Server{Behaviour::kBindingSuccess},
                    .code = 1,
                    .verdict = "STUN test passed"},
        // STUN only, nothing valid comes: failed, no answer (3).
        HostileCase{.name = "StunGarbage",
                    .stun = Server{Behaviour::kGarbage},
                    .code = 3,
                    .verdict = kStunNoAnswer},
        HostileCase{.name = "StunTruncatedHeader",
                    .stun = Server{Behaviour::kTruncatedHeader},
                    .code = 3,
                    .verdict = kStunNoAnswer},
        HostileCase{.name = "StunAttributePastEnd",
                    .stun = Server{Behaviour::kAttributePastEnd},
                    .code = 3,
                    .verdict = kStunNoAnswer},
        HostileCase{.name = "StunFloodOfOtherIds",
                    .stun = Server{Behaviour::kOtherTransactionId, kFlood},
                    .code = 3,
                    .verdict = kStunNoAnswer},
        HostileCase{.name = "StunGarbageFlood",
                    .stun = Server{Behaviour::kGarbage, kFlood},
                    .code = 3,
                    .verdict = kStunNoAnswer},
        // STUN and TURN on one hostile port: both no answer (3 + 0x30 = 51).
        HostileCase{.name = "BothGarbageOnOnePort",
                    .stun = Server{Behaviour::kGarbage},
                    .turn = Server{Behaviour::kGarbage},
                    .onePort = true,
                    .code = 51,
                    .verdict = kStunNoAnswer + ", " + kTurnNoAnswer},
        HostileCase{.name = "BothAttributePastEndOnOnePort",
                    .stun = Server{Behaviour::kAttributePastEnd},
                    .turn = Server{Behaviour::kAttributePastEnd},
                    .onePort = true,
                    .code = 51,
                    .verdict = kStunNoAnswer + ", " + kTurnNoAnswer},
        // A valid Binding success, a TURN server that never gives a usable answer: 1 + 0x30 = 49.
        HostileCase{.name = "TurnFloodsOtherIds",
                    .stun = Server{Behaviour::kBindingSuccess},
                    .turn = Server{Behaviour::kOtherTransactionId, kFlood},
                    .code = 49,
                    .verdict = "STUN test passed, " + kTurnNoAnswer},
        HostileCase{.name = "TurnSignsWithAWrongKey",
                    .stun = Server{Behaviour::kBindingSuccess},
                    .turn = Server{Behaviour::kWrongIntegrity},
                    .code = 49,
                    .verdict = "STUN test passed, " + kTurnNoAnswer},
        HostileCase{.name = "TurnUnauthorizedThenSilent",
                    .stun = Server{Behaviour::kBindingSuccess},
                    .turn = Server{Behaviour::kUnauthorizedThenSilence},
                    .code = 49,
                    .verdict = "STUN test passed, " + kTurnNoAnswer},
        // TURN only over TCP.
        HostileCase{.name = "TurnTcpStallsMidMessage",
                    .turn = Server{Behaviour::kStallMidMessage},
                    .turnTcp = true,
                    .code = 48,
                    .verdict = kTurnNoAnswer},
        HostileCase{.name = "TurnTcpAcceptsNeverAnswers",
                    .turn = Server{Behaviour::kSilent},
                    .turnTcp = true,
                    .code = 48,
                    .verdict = kTurnNoAnswer},
        HostileCase{.name = "TurnTcpSignsWithAWrongKey",
                    .turn = Server{Behaviour::kWrongIntegrity},
                    .turnTcp = true,
                    .code = 48,
                    .verdict = kTurnNoAnswer},
        // A TCP reset is no answer, wherever it comes: before the first request, after it, or
        // right after the 401 (the authenticated Allocate then fails to go out).
        HostileCase{.name = "TurnTcpResetAtAccept",
                    .turn = Server{Behaviour::kResetAtAccept},
                    .turnTcp = true,
                    .code = 48,
                    .verdict = kTurnNoAnswer,
                    .serverLine = "Connection reset by peer"},
        HostileCase{.name = "TurnTcpResetAfterRequest",
                    .turn = Server{Behaviour::kResetAfterRequest},
                    .turnTcp = true,
                    .code = 48,
                    .verdict = kTurnNoAnswer,
                    .serverLine = "Connection reset by peer"},
        HostileCase{.name = "TurnTcpResetAfterUnauthorized",
                    .turn = Server{Behaviour::kResetAfterUnauthorized},
                    .turnTcp = true,
                    .code = 48,
                    .verdict = kTurnNoAnswer,
                    .serverLine = "Connection reset by peer"},
        // Garbage on a TCP stream is an answer no TURN client can use: 0x40.
        HostileCase{.name = "TurnTcpGarbage",
                    .turn = Server{Behaviour::kGarbage},
                    .turnTcp = true,
                    .code = 64,
                    .verdict = kTurnCredentials},
        // An authenticated Allocate success that relays nowhere, or says nothing of where the
        // client was seen: no relay, and the credentials hint (0x40), never "TURN test passed".
        HostileCase{.name = "TurnRelayedUnspecified",
                    .turn = Server{Behaviour::kRelayedUnspecified},
                    .code = 64,
                    .verdict = kTurnCredentials,
                    .turnSays = kUnusable + "an unspecified relayed address)"},
        HostileCase{.name = "TurnRelayedMulticast",
                    .stun = Server{Behaviour::kBindingSuccess},
                    .turn = Server{Behaviour::kRelayedMulticast},
                    .code = 65,
                    .verdict = "STUN test passed, " + kTurnCredentials,
                    .turnSays = kUnusable + "a multicast relayed address)"},
        HostileCase{.name = "TurnRelayedIpv6ForAnIpv4Request",
                    .turn = Server{Behaviour::kRelayedIpv6},
                    .code = 64,
                    .verdict = kTurnCredentials,
                    .turnSays = kUnusable + "a relayed address of another family)"},
        HostileCase{.name = "TurnMappedUnspecified",
                    .turn = Server{Behaviour::kMappedUnspecified},
                    .code = 64,
                    .verdict = kTurnCredentials,
                    .turnSays = kUnusable + "an unspecified mapped address)"},
        // A relay on port 0 reaches nobody.
        HostileCase{.name = "TurnRelayedPortZero",
                    .turn = Server{Behaviour::kRelayedPortZero},
                    .code = 64,
                    .verdict = kTurnCredentials,
                    .turnSays = kUnusable + "a relayed address on port 0)"},
        // Asked over IPv6, the server says it saw the client at an IPv4 address.
        HostileCase{.name = "TurnMappedIpv4ForAnIpv6Request",
                    .turn = Server{Behaviour::kMappedIpv4},
                    .turnIpv6 = true,
                    .code = 64,
                    .verdict = kTurnCredentials,
                    .turnSays = kUnusable + "a mapped address of another family)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
