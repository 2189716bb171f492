// The evaluation of a test run: from candidate records, the servers' outcomes, start/end time and
// ICE server URIs to the result list rows, the log text, the status text and the result code.
#include "probe/evaluation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/text_conversion.h"
#include "tests/support/hint_texts.h"

namespace {

const std::string kStun = "stun:stun.example.org:3478";
const std::string kTurn = "turn:turn.example.org:3478?transport=udp";
constexpr std::int64_t kStart = 1700000000;

const std::string kTestResult = "\n\r----------Test result:------------\n\r";
const std::string kHeader =
    "Type    Local IP              External IP            Network Interface Name";
const std::string kNoCandidates =
    "No ICE candidates received/no local IP address found, test failed (check LAN "
    "connection/cable)";
const std::string kTopologyText =
    "TURN server found but test failed (check STUN/TURN server topology)";

const std::string kNoAnswerHint = kestrel::testing::kNoAnswerHintText;
const std::string kCredentialsHint = kestrel::testing::kCredentialsHintText;
const std::string kTopologyHint = kestrel::testing::kTopologyHintText;

// "host:port" as the kit's address value; nil for an empty text.
talk_base::SocketAddress AddressOf(const std::string& text) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) {
    return {};
  }
  return talk_base::SocketAddress(text.substr(0, colon),
                                  static_cast<uint16_t>(std::stoi(text.substr(colon + 1))));
}

// A record as the intake makes it: the texts, and the kit's candidate with the same addresses.
CandidateRecord Record(const std::string& type, const std::string& local,
                       const std::string& external = "", const std::string& network = "eth0") {
  CandidateRecord record;
  record.m_candidate.set_type(type);
  if (type == "local") {
    record.m_candidate.set_address(AddressOf(local));
  } else {
    record.m_candidate.set_address(AddressOf(external));
    record.m_candidate.set_related_address(AddressOf(local));
  }
  record.m_type = type;
  record.m_localAddress = local;
  record.m_externalAddress = external;
  record.m_networkName = network;
  return record;
}

// A host in 192.168.1.0/24, its server-reflexive candidate, and a relayed candidate whose
// related address is public (good) or in the host's own /24 (misplaced TURN server).
const CandidateRecord kHost = Record("local", "192.168.1.7:541");
const CandidateRecord kReflexive = Record("stun", "192.168.1.7:541", "203.0.113.5:541");
const CandidateRecord kRelay = Record("relay", "198.51.100.9:501", "203.0.113.5:610");
const CandidateRecord kMisplacedRelay = Record("relay", "192.168.1.200:400", "203.0.113.5:610");

using kit::ice::ServerKind;
using kit::ice::ServerOutcome;
using Result = ServerOutcome::Result;

// One outcome of the server at `index` of the URI list.
ServerOutcome Outcome(size_t index, ServerKind kind, Result result, int errorCode = 0,
                      const std::string& reason = "", bool authenticated = false) {
  ServerOutcome o;
  o.server_index = index;
  o.kind = kind;
  o.component = 1;
  o.result = result;
  o.error_code = errorCode;
  o.reason = reason;
  o.authenticated = authenticated;
  if (result == Result::kTimeout) {
    o.waited = std::chrono::milliseconds(3500);
  }
  // An Allocate success usually says where the server saw the client.
  o.mapped_address = kind == ServerKind::kTurn && result == Result::kSuccess;
  return o;
}
ServerOutcome StunAt(size_t index, Result result, int errorCode = 0,
                     const std::string& reason = "") {
  return Outcome(index, ServerKind::kStun, result, errorCode, reason);
}
ServerOutcome TurnAt(size_t index, Result result, int errorCode = 0,
                     const std::string& reason = "") {
  return Outcome(index, ServerKind::kTurn, result, errorCode, reason,
                 result == Result::kAuthFailed || result == Result::kTimeout);
}
// The usual list {kStun, kTurn}: the STUN server at 0, the TURN server at 1.
ServerOutcome Stun(Result result, int errorCode = 0, const std::string& reason = "") {
  return StunAt(0, result, errorCode, reason);
}
ServerOutcome Turn(Result result, int errorCode = 0, const std::string& reason = "") {
  return TurnAt(1, result, errorCode, reason);
}

const std::string kStunSilent = "STUN server " + kStun + ": nothing came within 3.5 s\n\r";
const std::string kStunNothing = "STUN server " + kStun + ": nothing came from it\n\r";
const std::string kStun400 =
    "STUN server " + kStun + " answered 400 Bad Request to the Binding request\n\r";
const std::string kTurn401 =
    "TURN server " + kTurn + " answered 401 Unauthorized to the authenticated Allocate\n\r";
const std::string kTurnSilent =
    "TURN server " + kTurn + ": nothing came within 3.5 s to the authenticated Allocate\n\r";
const std::string kTurnNothing = "TURN server " + kTurn + ": nothing came from it\n\r";

// The success of the Allocate at the server at `index` that made `relay`.
ServerOutcome Allocated(size_t index, const CandidateRecord& relay, bool mapped = true) {
  ServerOutcome o = TurnAt(index, Result::kSuccess);
  o.relayed = relay.m_candidate.address().ipaddr();
  o.mapped_address = mapped;
  return o;
}

// The line on the misplaced TURN server of kMisplacedRelay, listed after a STUN server.
const std::string kTurnMisplaced = "TURN server " + kTurn +
                                   " saw this host at 192.168.1.200:400, in the host's own "
                                   "network 192.168.1.0/24 (eth0)\n\r";

std::string LogText(const EvaluationReport& report) {
  std::string text;
  for (const std::string& line : report.logLines) {
    text += line;
  }
  return text;
}

std::string TimeLine(std::int64_t elapsed) {
  return elapsed == 0 ? "Total time elapsed: < 1s\n\r"
                      : "Total time elapsed: " + std::to_string(elapsed) + "s\n\r";
}

// The log of a run with records; rows are checked byte for byte in RowLayout. serverLines are
// the lines on failed servers, which stand between the time line and the verdict line.
std::string ExpectedLog(const std::vector<CandidateRecord>& records, const std::string& timeLine,
                        const std::string& verdict, const std::string& hints,
                        const std::string& serverLines = "") {
  std::string log = kTestResult + kHeader + "\n\r";
  for (const CandidateRecord& record : records) {
    log += FormatResultRow(record);
  }
  return log + timeLine + serverLines + "******* " + verdict + " *******\n\r" + hints + "\n\r";
}

struct CodeCase {
  int code;
  std::vector<CandidateRecord> records;
  std::vector<ServerOutcome> outcomes;
  std::int64_t elapsed;
  std::vector<std::string> uris;
  std::string verdict;
  std::string hints;
  friend void PrintTo(const CodeCase& c, std::ostream* os) {
    *os << "code " << c.code << ": " << (c.verdict.empty() ? "no verdict" : c.verdict);
  }
  std::string serverLines = "";
};

class ResultCodeTest : public testing::TestWithParam<CodeCase> {};

TEST_P(ResultCodeTest, ReachesCodeWithVerdictAndLog) {
  const CodeCase& c = GetParam();
  EvaluationReport report = EvaluateRun(c.records, c.outcomes, kStart, kStart + c.elapsed, c.uris);

  EXPECT_EQ(report.resultCode, c.code);
  EXPECT_EQ(report.verdict, Utf8ToUtf16(c.verdict));
  if (c.records.empty()) {
    EXPECT_TRUE(report.listRows.empty());
    EXPECT_EQ(LogText(report), kTestResult + TimeLine(c.elapsed) + c.verdict + "\n\r\n\r");
    return;
  }
  std::vector<std::string> rows = {kHeader, std::string(90, '-')};
  for (const CandidateRecord& record : c.records) {
    rows.push_back(FormatResultRow(record));
  }
  EXPECT_EQ(report.listRows, rows);
  EXPECT_EQ(LogText(report),
            ExpectedLog(c.records, TimeLine(c.elapsed), c.verdict, c.hints, c.serverLines));
}

const std::string kBothFailedNoAnswer =
    "STUN test failed (no answer), TURN test failed (no answer)";

// Every code an evaluation can leave. The reason of a failed half comes from its own server's
// outcomes, whatever the time: the elapsed seconds below only change the time line.
INSTANTIATE_TEST_SUITE_P(
    AllCodes, ResultCodeTest,
    testing::Values(
        CodeCase{0, {kHost, kReflexive, kRelay}, {}, 1, {}, "", ""},
        CodeCase{
            1, {kHost, kReflexive}, {Stun(Result::kSuccess)}, 1, {kStun}, "STUN test passed", ""},
        CodeCase{2,
                 {kHost},
                 {Stun(Result::kErrorResponse, 400, "Bad Request")},
                 5,
                 {kStun},
                 "STUN test failed",
                 "",
                 kStun400},
        CodeCase{3,
                 {kHost},
                 {Stun(Result::kTimeout)},
                 0,
                 {kStun},
                 "STUN test failed (no answer)",
                 kNoAnswerHint,
                 kStunSilent},
        CodeCase{10, {}, {}, 1, {kStun, kTurn}, kNoCandidates, ""},
        CodeCase{
            16, {kHost, kRelay}, {TurnAt(0, Result::kSuccess)}, 1, {kTurn}, "TURN test passed", ""},
        CodeCase{17,
                 {kHost, kReflexive, kRelay},
                 {Stun(Result::kSuccess), Turn(Result::kSuccess)},
                 1,
                 {kStun, kTurn},
                 "STUN test passed, TURN test passed",
                 ""},
        CodeCase{18,
                 {kHost, kRelay},
                 {Stun(Result::kErrorResponse, 400, "Bad Request"), Turn(Result::kSuccess)},
                 1,
                 {kStun, kTurn},
                 "STUN test failed, TURN test passed",
                 "",
                 kStun400},
        // The TURN server first in the list: the indices follow the list.
        CodeCase{19,
                 {kHost, kRelay},
                 {TurnAt(0, Result::kSuccess), StunAt(1, Result::kTimeout)},
                 5,
                 {kTurn, kStun},
                 "STUN test failed (no answer), TURN test passed",
                 kNoAnswerHint,
                 kStunSilent},
        CodeCase{32,
                 {kHost, kMisplacedRelay},
                 {Allocated(0, kMisplacedRelay)},
                 1,
                 {kTurn},
                 kTopologyText,
                 kTopologyHint,
                 kTurnMisplaced},
        CodeCase{33,
                 {kHost, kReflexive, kMisplacedRelay},
                 {Stun(Result::kSuccess), Allocated(1, kMisplacedRelay)},
                 1,
                 {kStun, kTurn},
                 "STUN test passed, " + kTopologyText,
                 kTopologyHint,
                 kTurnMisplaced},
        CodeCase{34,
                 {kHost, kMisplacedRelay},
                 {Stun(Result::kErrorResponse, 400, "Bad Request"), Allocated(1, kMisplacedRelay)},
                 0,
                 {kStun, kTurn},
                 "STUN test failed, " + kTopologyText,
                 kTopologyHint,
                 kStun400 + kTurnMisplaced},
        CodeCase{35,
                 {kHost, kMisplacedRelay},
                 {Stun(Result::kTimeout), Allocated(1, kMisplacedRelay)},
                 3,
                 {kStun, kTurn},
                 "STUN test failed (no answer), " + kTopologyText,
                 kNoAnswerHint + kTopologyHint,
                 kStunSilent + kTurnMisplaced},
        CodeCase{48,
                 {kHost},
                 {TurnAt(0, Result::kTimeout)},
                 1,
                 {kTurn},
                 "TURN test failed (no answer)",
                 kNoAnswerHint,
                 kTurnSilent},
        CodeCase{49,
                 {kHost, kReflexive},
                 {Stun(Result::kSuccess), Turn(Result::kTimeout)},
                 0,
                 {kStun, kTurn},
                 "STUN test passed, TURN test failed (no answer)",
                 kNoAnswerHint,
                 kTurnSilent},
        // New with per-server reasons: an answering STUN server beside a silent TURN server.
        CodeCase{50,
                 {kHost},
                 {Stun(Result::kErrorResponse, 400, "Bad Request"), Turn(Result::kTimeout)},
                 1,
                 {kStun, kTurn},
                 "STUN test failed, TURN test failed (no answer)",
                 kNoAnswerHint,
                 kStun400 + kTurnSilent},
        // No outcome at all from either: "(no answer)" occurs twice; its paragraph once.
        CodeCase{51,
                 {kHost},
                 {},
                 5,
                 {kStun, kTurn},
                 kBothFailedNoAnswer,
                 kNoAnswerHint,
                 kStunNothing + kTurnNothing},
        CodeCase{64,
                 {kHost},
                 {TurnAt(0, Result::kAuthFailed, 401, "Unauthorized")},
                 7,
                 {kTurn},
                 "TURN test failed (check TURN credentials)",
                 kCredentialsHint,
                 "TURN server " + kTurn +
                     " answered 401 Unauthorized to the authenticated Allocate\n\r"},
        CodeCase{65,
                 {kHost, kReflexive},
                 {Stun(Result::kSuccess), Turn(Result::kAuthFailed, 401, "Unauthorized")},
                 3,
                 {kStun, kTurn},
                 "STUN test passed, TURN test failed (check TURN credentials)",
                 kCredentialsHint,
                 kTurn401},
        CodeCase{66,
                 {kHost},
                 {Stun(Result::kErrorResponse, 400, "Bad Request"),
                  Turn(Result::kErrorResponse, 403, "Forbidden")},
                 1,
                 {kStun, kTurn},
                 "STUN test failed, TURN test failed (check TURN credentials)",
                 kCredentialsHint,
                 kStun400 + "TURN server " + kTurn + " answered 403 Forbidden to the Allocate\n\r"},
        // New: a silent STUN server beside a TURN server that refuses the credentials.
        CodeCase{67,
                 {kHost},
                 {Stun(Result::kTimeout), Turn(Result::kAuthFailed, 401, "Unauthorized")},
                 4,
                 {kStun, kTurn},
                 "STUN test failed (no answer), TURN test failed (check TURN credentials)",
                 kNoAnswerHint + kCredentialsHint,
                 kStunSilent + kTurn401}),
    [](const testing::TestParamInfo<CodeCase>& info) {
      return "Code" + std::to_string(info.param.code);
    });

// What each kind of outcome says about its server: the half's reason and the log line. A server
// with several outcomes (one per local socket) is told by its most telling one: an answer before
// silence, a refusal first.
struct ServerCase {
  const char* name;
  std::vector<ServerOutcome> outcomes;  // of the TURN server at index 1
  int code;                             // STUN passed (1) plus the TURN part
  std::string line;                     // after "TURN server <uri>"
};

void PrintTo(const ServerCase& c, std::ostream* os) {
  *os << c.name;
}

class ServerLineTest : public testing::TestWithParam<ServerCase> {};

TEST_P(ServerLineTest, ReasonAndLineComeFromWhatTheServerDid) {
  const ServerCase& c = GetParam();
  std::vector<ServerOutcome> outcomes = c.outcomes;
  outcomes.push_back(Stun(Result::kSuccess));
  EvaluationReport report =
      EvaluateRun({kHost, kReflexive}, outcomes, kStart, kStart + 1, {kStun, kTurn});
  EXPECT_EQ(report.resultCode, c.code);
  const std::string line = "TURN server " + kTurn + c.line + "\n\r";
  ASSERT_GE(report.logLines.size(), 2u);
  const auto verdictLine =
      std::find_if(report.logLines.begin(), report.logLines.end(),
                   [](const std::string& l) { return l.rfind("*******", 0) == 0; });
  ASSERT_NE(verdictLine, report.logLines.begin());
  EXPECT_EQ(*(verdictLine - 1), line) << "the server's line comes just before the verdict";
  EXPECT_EQ(std::count(report.logLines.begin(), report.logLines.end(), line), 1);
}

ServerOutcome Waited(ServerOutcome o, int ms) {
  o.waited = std::chrono::milliseconds(ms);
  o.authenticated = false;
  o.reason = "no answer in time";
  return o;
}

// A timeout over TCP whose connection was never made. The reason text is not what tells it.
ServerOutcome NoTcpConnection(ServerOutcome o) {
  o.no_tcp_connection = true;
  return o;
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, ServerLineTest,
    testing::Values(
        ServerCase{"AuthFailed",
                   {Turn(Result::kAuthFailed, 401, "Unauthorized")},
                   65,
                   " answered 401 Unauthorized to the authenticated Allocate"},
        ServerCase{"ErrorResponse",
                   {Turn(Result::kErrorResponse, 400, "Bad Request")},
                   65,
                   " answered 400 Bad Request to the Allocate"},
        ServerCase{"MismatchAfterRetry",
                   {Outcome(1, ServerKind::kTurn, Result::kErrorResponse, 437,
                            "Allocation Mismatch", true)},
                   65,
                   " answered 437 Allocation Mismatch to the authenticated Allocate"},
        ServerCase{"BadResponse",
                   {Turn(Result::kBadResponse, 401, "401 without REALM or NONCE")},
                   65,
                   " answered the Allocate with an answer that cannot be used (401 without REALM "
                   "or NONCE)"},
        // One socket refused, another heard nothing: the server answered.
        ServerCase{"RefusalBeforeSilence",
                   {Turn(Result::kTimeout), Turn(Result::kAuthFailed, 401, "Unauthorized"),
                    Turn(Result::kConnectFailed, 0, "TCP connect failed: Connection refused")},
                   65,
                   " answered 401 Unauthorized to the authenticated Allocate"},
        ServerCase{
            "Timeout", {Waited(Turn(Result::kTimeout), 3500)}, 49, ": nothing came within 3.5 s"},
        ServerCase{"TimeoutCutByTheRunCap",
                   {Waited(Turn(Result::kTimeout), 2000)},
                   49,
                   ": nothing came within 2 s"},
        ServerCase{"NoTcpConnection",
                   {NoTcpConnection(Waited(Turn(Result::kTimeout), 3500))},
                   49,
                   ": nothing came within 3.5 s (no TCP connection)"},
        ServerCase{"TcpRefused",
                   {Turn(Result::kConnectFailed, 0, "TCP connect failed: Connection refused"),
                    Waited(Turn(Result::kTimeout), 3500)},
                   49,
                   ": nothing came (TCP connect failed: Connection refused)"},
        ServerCase{"NameDidNotResolve",
                   {Turn(Result::kResolveFailed, 0,
                         "no address for turn.invalid: Name or service not known")},
                   49,
                   ": the name did not resolve (no address for turn.invalid: Name or service "
                   "not known)"},
        ServerCase{
            "NoLocalAddressOfItsFamily",
            {Turn(Result::kNoLocalAddress, 0, "no local address of the server's address family")},
            49,
            ": this host has no local address of the server's address family"},
        ServerCase{"UserNameTooLongToSend",
                   {Turn(Result::kUserNameTooLong, 0,
                         "the user name is 513 bytes long; a STUN USERNAME holds at most 512")},
                   65,
                   " was not asked: the user name is 513 bytes long; a STUN USERNAME holds at "
                   "most 512 (RFC 5389 section 15.3)"},
        ServerCase{"NothingAtAll", {}, 49, ": nothing came from it"},
        // A success whose candidate never reached the evaluation (no record of it came).
        ServerCase{"SuccessWithoutItsCandidate",
                   {Turn(Result::kSuccess)},
                   65,
                   " answered, but no candidate came from it"},
        // Outcomes of a server that is not in the list do not count.
        ServerCase{"OtherServersOutcome",
                   {TurnAt(7, Result::kAuthFailed, 401, "Unauthorized")},
                   49,
                   ": nothing came from it"}),
    [](const testing::TestParamInfo<ServerCase>& info) { return std::string(info.param.name); });

struct RowCase {
  const char* name;
  CandidateRecord record;
  std::string row;
  friend void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }
};

class RowLayoutTest : public testing::TestWithParam<RowCase> {};

TEST_P(RowLayoutTest, FormatsRowByteForByte) {
  const RowCase& c = GetParam();
  EXPECT_EQ(FormatResultRow(c.record), c.row);
  // The list and the log carry the same row.
  EvaluationReport report = EvaluateRun({c.record}, {}, kStart, kStart + 1, {kStun});
  ASSERT_EQ(report.listRows.size(), 3u);
  EXPECT_EQ(report.listRows[2], c.row);
  ASSERT_GE(report.logLines.size(), 3u);
  EXPECT_EQ(report.logLines[2], c.row);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RowLayoutTest,
    testing::Values(
        RowCase{"Local", kHost,
                "local 192.168.1.7:541        "
                "    --------            eth0\n\r"},
        RowCase{"RelayShownAsTurn", kRelay,
                "turn  198.51.100.9:501       "
                "203.0.113.5:610         eth0\n\r"},
        // A long IPv6 external address pushes the network name right up against it.
        RowCase{"Ipv6PushesColumns",
                Record("stun", "[2001:db8::1]:5000",
                       "[2001:db8:aaaa:bbbb:cccc:dddd:eeee:ffff]:65000", "wlan0"),
                "stun  [2001:db8::1]:5000     "
                "[2001:db8:aaaa:bbbb:cccc:dddd:eeee:ffff]:65000wlan0\n\r"},
        RowCase{"Ipv6LocalPushesExternal", Record("local", "[2001:db8:1:2:3:4:5:6]:54321"),
                "local [2001:db8:1:2:3:4:5:6]:54321    --------       eth0\n\r"},
        // Six bytes of type, then 23 bytes of address: the external column follows at once.
        RowCase{"Address23BytesNoSpace", Record("srflx6", "[fe80::1234:5678]:40000"),
                "srflx6[fe80::1234:5678]:40000    --------            eth0\n\r"},
        RowCase{"TypeLongerThanColumn", Record("unknown", "10.0.0.1:1", "192.0.2.1:2", ""),
                "unknown10.0.0.1:1            192.0.2.1:2             \n\r"},
        RowCase{"CapitalRelayUnchanged", Record("Relay", "198.51.100.9:501", "203.0.113.5:610"),
                "Relay 198.51.100.9:501       203.0.113.5:610         eth0\n\r"},
        RowCase{"RelayWithSpaceUnchanged", Record("relay ", "198.51.100.9:501", "203.0.113.5:610"),
                "relay 198.51.100.9:501       203.0.113.5:610         eth0\n\r"},
        // The network name is the system's: its control bytes are escaped, so the row stays one
        // line and ends where the tool ends it.
        RowCase{"ControlBytesInTheNetworkNameEscaped",
                Record("local", "192.168.1.7:541", "", "eth0\n\r\x01\x7f"),
                "local 192.168.1.7:541        "
                "    --------            eth0\\x0a\\x0d\\x01\\x7f\n\r"}),
    [](const testing::TestParamInfo<RowCase>& info) { return std::string(info.param.name); });

TEST(EvaluationTable, HeaderAndDashesInListOnlyHeaderInLog) {
  EvaluationReport report = EvaluateRun({kHost}, {}, kStart, kStart + 1, {kStun});
  ASSERT_EQ(report.listRows.size(), 3u);
  const std::string& header = report.listRows[0];
  EXPECT_EQ(header, kHeader);
  EXPECT_EQ(header.size(), 75u);
  EXPECT_EQ(header.find("Local IP"), 8u);
  EXPECT_EQ(header.find("External IP"), 30u);
  EXPECT_EQ(header.find("Network Interface Name"), 53u);
  EXPECT_EQ(report.listRows[1], std::string(90, '-'));

  ASSERT_GE(report.logLines.size(), 2u);
  EXPECT_EQ(report.logLines[1], kHeader + "\n\r");
  EXPECT_EQ(LogText(report).find("-----------------------------------"), std::string::npos);
}

TEST(EvaluationTable, RelayTypeMustMatchExactly) {
  const std::vector<CandidateRecord> records = {
      kHost, Record("Relay", "198.51.100.9:501", "203.0.113.5:610"),
      Record("relay ", "198.51.100.9:501", "203.0.113.5:610"),
      Record("STUN", "192.168.1.7:541", "203.0.113.5:541")};
  EvaluationReport report = EvaluateRun(records, {Stun(Result::kSuccess), Turn(Result::kSuccess)},
                                        kStart, kStart + 1, {kStun, kTurn});
  EXPECT_EQ(report.resultCode, 66);
  EXPECT_EQ(report.verdict, u"STUN test failed, TURN test failed (check TURN credentials)");
}

TEST(EvaluationNoCandidates, ReportsNoCandidatesWithoutVerdictLine) {
  EvaluationReport report = EvaluateRun({}, {}, kStart, kStart + 4, {kStun, kTurn});
  EXPECT_TRUE(report.listRows.empty());
  EXPECT_EQ(report.verdict.size(), 94u);
  EXPECT_EQ(report.verdict, Utf8ToUtf16(kNoCandidates));
  EXPECT_EQ(report.resultCode, 10);
  EXPECT_EQ(report.logLines, (std::vector<std::string>{kTestResult, "Total time elapsed: 4s\n\r",
                                                       kNoCandidates + "\n\r", "\n\r"}));

  // Neither a server list nor the times change the answer.
  EvaluationReport untimed = EvaluateRun({}, {}, 0, 0, {});
  EXPECT_EQ(untimed.resultCode, 10);
  EXPECT_EQ(LogText(untimed), kTestResult + kNoCandidates + "\n\r\n\r");
}

struct TimeCase {
  const char* name;
  std::int64_t start;
  std::int64_t end;
  std::string timeLine;
  friend void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.name; }
};

class TimeLineTest : public testing::TestWithParam<TimeCase> {};

// The time a run took is logged and decides nothing: a silent STUN server and a TURN server that
// refused the credentials give 67 however long or short the run was.
TEST_P(TimeLineTest, LogsElapsedAndJudgesFromTheServers) {
  const TimeCase& c = GetParam();
  EvaluationReport report =
      EvaluateRun({kHost}, {Stun(Result::kTimeout), Turn(Result::kAuthFailed, 401, "Unauthorized")},
                  c.start, c.end, {kStun, kTurn});
  EXPECT_EQ(report.resultCode, 67);
  EXPECT_EQ(LogText(report),
            ExpectedLog({kHost}, c.timeLine,
                        "STUN test failed (no answer), TURN test failed (check TURN credentials)",
                        kNoAnswerHint + kCredentialsHint, kStunSilent + kTurn401));
}

INSTANTIATE_TEST_SUITE_P(
    Elapsed, TimeLineTest,
    testing::Values(TimeCase{"Zero", kStart, kStart, "Total time elapsed: < 1s\n\r"},
                    TimeCase{"One", kStart, kStart + 1, "Total time elapsed: 1s\n\r"},
                    TimeCase{"Two", kStart, kStart + 2, "Total time elapsed: 2s\n\r"},
                    TimeCase{"ClockSetBack", kStart, kStart - 3, "Total time elapsed: -3s\n\r"},
                    TimeCase{"NoStart", 0, kStart + 30, ""}, TimeCase{"NoEnd", kStart, 0, ""}),
    [](const testing::TestParamInfo<TimeCase>& info) { return std::string(info.param.name); });

TEST(EvaluationServers, NoUriBeginsWithSchemeGivesEmptyVerdict) {
  const std::vector<std::vector<std::string>> lists = {
      {},
      {""},
      {"xstun:stun.example.org:3478"},
      {"turns:turn.example.org:5349"},
      {" stun:stun.example.org", "STUN:stun.example.org"},
      {"relay=turn:turn.example.org", "stun.example.org stun:3478"},
  };
  for (const std::vector<std::string>& uris : lists) {
    SCOPED_TRACE(uris.empty() ? "(none)" : uris.front());
    EvaluationReport report = EvaluateRun({kHost, kRelay}, {}, kStart, kStart + 9, uris);
    EXPECT_EQ(report.verdict, u"");
    EXPECT_EQ(report.resultCode, 0);
    EXPECT_EQ(LogText(report), ExpectedLog({kHost, kRelay}, TimeLine(9), "", ""));
  }
}

TEST(EvaluationServers, AnyEntryMayCarryTheScheme) {
  EvaluationReport report = EvaluateRun(
      {kHost, kReflexive}, {TurnAt(3, Result::kAuthFailed, 401, "Unauthorized")}, kStart,
      kStart + 1, {"", "xturn:turn.example.org", "stun:stun.example.org", "turn:turn.example.org"});
  EXPECT_EQ(report.resultCode, 65);
  EXPECT_TRUE(HasServerOfKind({"xturn:a", "turn:b"}, "turn:"));
  EXPECT_FALSE(HasServerOfKind({"xturn:a", "a turn:b"}, "turn:"));
}

struct TopologyCase {
  const char* name;
  std::vector<CandidateRecord> records;
  bool fault;
  std::vector<ServerOutcome> outcomes = {};
  // With a fault: the line on the misplaced server, without its line end; empty: not checked.
  std::string line = "";
  friend void PrintTo(const TopologyCase& c, std::ostream* os) { *os << c.name; }
};

class TopologyTest : public testing::TestWithParam<TopologyCase> {};

bool IsTopologyLine(const std::string& line) {
  return line.find(", in the host's own network ") != std::string::npos;
}

// A fault gives one line on the misplaced server, just before the verdict.
TEST_P(TopologyTest, JudgesRelayAgainstHostNetworks) {
  const TopologyCase& c = GetParam();
  EvaluationReport report = EvaluateRun(c.records, c.outcomes, kStart, kStart + 1, {kTurn});
  EXPECT_EQ(report.resultCode, c.fault ? 32 : 16);
  EXPECT_EQ(report.verdict, Utf8ToUtf16(c.fault ? kTopologyText : "TURN test passed"));
  const auto& log = report.logLines;
  EXPECT_EQ(std::count_if(log.begin(), log.end(), IsTopologyLine), c.fault ? 1 : 0);
  if (!c.line.empty()) {
    const auto verdictLine = std::find_if(
        log.begin(), log.end(), [](const std::string& l) { return l.rfind("*******", 0) == 0; });
    ASSERT_NE(verdictLine, log.begin());
    EXPECT_EQ(*(verdictLine - 1), c.line + "\n\r");
  }
}

// A relayed candidate with the given related (server-reflexive) address.
CandidateRecord RelayFrom(const std::string& related) {
  return Record("relay", related, "203.0.113.5:610");
}

// An IPv6 relayed candidate: no NAT, so its related address is the host's own address.
const CandidateRecord kHost6 = Record("local", "[2001:db8:1:2::7]:541");
CandidateRecord Relay6(const std::string& relayed) {
  return Record("relay", "[2001:db8:1:2::7]:541", relayed);
}

const std::string kTurnAt0 = "TURN server " + kTurn;

INSTANTIATE_TEST_SUITE_P(
    Networks, TopologyTest,
    testing::Values(
        TopologyCase{"PublicRelated", {kHost, kRelay}, false},
        TopologyCase{"SameSlash24",
                     {kHost, kMisplacedRelay},
                     true,
                     {Allocated(0, kMisplacedRelay)},
                     kTurnAt0 + " saw this host at 192.168.1.200:400, in the host's own network "
                                "192.168.1.0/24 (eth0)"},
        // Without the Allocate's outcome the line cannot name the server.
        TopologyCase{"SameSlash24WithoutOutcome",
                     {kHost, kMisplacedRelay},
                     true,
                     {},
                     "A TURN server saw this host at 192.168.1.200:400, in the host's own network "
                     "192.168.1.0/24 (eth0)"},
        TopologyCase{"RelayWithoutHost", {kReflexive, kMisplacedRelay}, false},
        // Only exact "local" records give host addresses.
        TopologyCase{
            "CapitalLocalIsNoHost", {Record("Local", "192.168.1.7:541"), kMisplacedRelay}, false},
        // Every host address against every relay record, not only the first of each; the line
        // names the host's network that matched, with its interface.
        TopologyCase{"SecondHostSecondRelay",
                     {Record("local", "10.0.0.5:541", "", "eth1"), kHost, kRelay, kMisplacedRelay},
                     true,
                     {Allocated(0, kRelay), Allocated(0, kMisplacedRelay)},
                     kTurnAt0 + " saw this host at 192.168.1.200:400, in the host's own network "
                                "192.168.1.0/24 (eth0)"},
        TopologyCase{
            "NeighbourSlash24", {Record("local", "10.0.1.1:5"), RelayFrom("10.0.11.1:5")}, false},
        // Prefixes must agree in length too, not only over the shorter one.
        TopologyCase{"LongerPrefix",
                     {Record("local", "10.1.1.1:5"), RelayFrom("10.1.1.10.example:5")},
                     false},
        // IPv6: the relayed address decides. A server elsewhere passes although the related
        // address is the host's own.
        TopologyCase{"Ipv6RelayedElsewhere", {kHost6, Relay6("[2001:db8:9:9::10]:50000")}, false},
        // The next /64 is another network, though the /48 and most of the text agree.
        TopologyCase{
            "Ipv6RelayedInNeighbourSlash64", {kHost6, Relay6("[2001:db8:1:3::10]:50000")}, false},
        TopologyCase{"Ipv6RelayedInHostSlash64",
                     {kHost6, Relay6("[2001:db8:1:2:ffff::1]:50000")},
                     true,
                     {Allocated(0, Relay6("[2001:db8:1:2:ffff::1]:50000"))},
                     kTurnAt0 + " gave the relayed address [2001:db8:1:2:ffff::1]:50000, in the "
                                "host's own network 2001:db8:1:2::/64 (eth0)"},
        TopologyCase{
            "Ipv6RelayedInSecondHostsSlash64",
            {kHost6, Record("local", "[2001:db8:5:5::2]:541"), Relay6("[2001:db8:5:5::10]:50000")},
            true},
        // Allocated over IPv6, relayed on IPv4 (a server's default): not on the host's network.
        TopologyCase{
            "Ipv6AllocationIpv4Relayed", {kHost, kHost6, Relay6("203.0.113.5:610")}, false},
        TopologyCase{"Ipv6AllocationRelayedInHostSlash24",
                     {kHost, kHost6, Relay6("192.168.1.200:610")},
                     true},
        // A dual-stack host: a good IPv4 relay and an IPv6 relay on another network.
        TopologyCase{"DualStackElsewhere",
                     {kHost, kHost6, kRelay, Relay6("[2001:db8:9:9::10]:50000")},
                     false},
        // Without XOR-MAPPED-ADDRESS the related address is the socket's own: not judged. The
        // Allocate is found by the relayed address, port included.
        TopologyCase{"UnmappedRelayNotJudged",
                     {kHost, RelayFrom("192.168.1.7:541")},
                     false,
                     {Allocated(0, RelayFrom("192.168.1.7:541"), false)}},
        TopologyCase{"MappedRelayJudged",
                     {kHost, RelayFrom("192.168.1.7:541")},
                     true,
                     {Allocated(0, RelayFrom("192.168.1.7:541"))}},
        TopologyCase{"UnmappedAllocateOfAnotherRelay",
                     {kHost, RelayFrom("192.168.1.7:541")},
                     true,
                     {Allocated(0, Record("relay", "", "203.0.113.5:611"), false)}}),
    [](const testing::TestParamInfo<TopologyCase>& info) { return std::string(info.param.name); });

TEST(EvaluationTopology, UnmappedRelayIsLoggedBeforeTheVerdict) {
  const CandidateRecord relay = RelayFrom("192.168.1.7:541");
  EvaluationReport report =
      EvaluateRun({kHost, relay}, {Allocated(0, relay, false)}, kStart, kStart + 1, {kTurn});
  EXPECT_EQ(LogText(report),
            ExpectedLog({kHost, relay}, TimeLine(1), "TURN test passed", "",
                        "TURN server " + kTurn +
                            " gave the relayed address 203.0.113.5:610 without "
                            "XOR-MAPPED-ADDRESS: its topology is not judged from the local "
                            "address\n\r"));
}

// One line for each misplaced server, not for each misplaced relay: a host with two interfaces
// has two relays from the one TURN server.
TEST(EvaluationTopology, OneLinePerMisplacedServer) {
  const CandidateRecord host2 = Record("local", "10.0.0.5:541", "", "eth1");
  const CandidateRecord relay2 = Record("relay", "10.0.0.5:541", "203.0.113.5:620", "eth1");
  const std::vector<CandidateRecord> records = {kHost, host2, kMisplacedRelay, relay2};
  const std::string second = "TURN server turn:second.example.org";
  const std::string line2 =
      " saw this host at 10.0.0.5:541, in the host's own network 10.0.0.0/24 (eth1)\n\r";

  EvaluationReport one = EvaluateRun(records, {Allocated(0, kMisplacedRelay), Allocated(0, relay2)},
                                     kStart, kStart + 1, {kTurn});
  EXPECT_EQ(std::count_if(one.logLines.begin(), one.logLines.end(), IsTopologyLine), 1);

  EvaluationReport two = EvaluateRun(records, {Allocated(0, kMisplacedRelay), Allocated(1, relay2)},
                                     kStart, kStart + 1, {kTurn, "turn:second.example.org"});
  EXPECT_EQ(two.resultCode, 32);
  EXPECT_EQ(LogText(two), ExpectedLog(records, TimeLine(1), kTopologyText, kTopologyHint,
                                      kTurnMisplaced + second + line2));
}

// The first component decides each half; a half without a candidate of it rests on what the
// server gave the other components. A usable address there shows the server reachable (and, for
// TURN, the credentials right): never "no answer" nor "check TURN credentials". The table of
// rows stays the first component's.
struct LaterCase {
  const char* name;
  std::vector<std::string> uris;
  std::vector<CandidateRecord> records;       // the first component's
  std::vector<CandidateRecord> laterRecords;  // component 2's
  std::vector<ServerOutcome> outcomes;
  int code;
  std::string verdict;
  std::string hints;
  std::string serverLines;  // between the time line and the verdict line
  friend void PrintTo(const LaterCase& c, std::ostream* os) { *os << c.name; }
};

class LaterComponentTest : public testing::TestWithParam<LaterCase> {};

TEST_P(LaterComponentTest, JudgesTheHalfFromWhatTheServerGaveAnyComponent) {
  const LaterCase& c = GetParam();
  EvaluationReport report =
      EvaluateRun(c.records, c.outcomes, kStart, kStart + 4, c.uris, c.laterRecords);
  EXPECT_EQ(report.resultCode, c.code);
  EXPECT_EQ(report.verdict, Utf8ToUtf16(c.verdict));
  EXPECT_EQ(report.listRows.size(), 2 + c.records.size()) << "the table is the first component's";
  EXPECT_EQ(LogText(report),
            ExpectedLog(c.records, TimeLine(4), c.verdict, c.hints, c.serverLines));
}

CandidateRecord OfComponent2(CandidateRecord record) {
  record.m_candidate.set_component(2);
  return record;
}
ServerOutcome OfComponent2(ServerOutcome o) {
  o.component = 2;
  return o;
}

// Component 2 of the host 192.168.1.7: its socket, its mapped address and its relays (one seen
// from a public address, one from the host's own network).
const CandidateRecord kReflexive2 =
    OfComponent2(Record("stun", "192.168.1.7:542", "203.0.113.5:542"));
const CandidateRecord kRelay2 =
    OfComponent2(Record("relay", "198.51.100.9:502", "203.0.113.10:49152"));
const CandidateRecord kMisplacedRelay2 =
    OfComponent2(Record("relay", "192.168.1.200:402", "203.0.113.10:49152"));

ServerOutcome Mapped2() {
  ServerOutcome o = OfComponent2(Stun(Result::kSuccess));
  o.local = kReflexive2.m_candidate.related_address().ipaddr();
  return o;
}

const std::string kTurnOnly = "TURN server " + kTurn;
const std::string kRestsOnRelay2 =
    "; the verdict rests on relay 203.0.113.10:49152 of component 2\n\r";
const std::string kNotInTime = ": the first component's allocation did not finish in time";

INSTANTIATE_TEST_SUITE_P(
    Components, LaterComponentTest,
    testing::Values(
        // The first component's authenticated Allocate unanswered, the second's granted.
        LaterCase{"OnlyComponent2Allocated",
                  {kTurn},
                  {kHost},
                  {kRelay2},
                  {TurnAt(0, Result::kTimeout), OfComponent2(Allocated(0, kRelay2))},
                  16,
                  "TURN test passed",
                  "",
                  kTurnOnly + kNotInTime + kRestsOnRelay2},
        // The relay it rests on is judged by the first component's rule: seen from the host's
        // own network.
        LaterCase{"OnlyComponent2AllocatedMisplaced",
                  {kTurn},
                  {kHost},
                  {kMisplacedRelay2},
                  {TurnAt(0, Result::kTimeout), OfComponent2(Allocated(0, kMisplacedRelay2))},
                  32,
                  kTopologyText,
                  kTopologyHint,
                  kTurnOnly + kNotInTime + kRestsOnRelay2 + kTurnOnly +
                      " saw this host at 192.168.1.200:402, in the host's own network "
                      "192.168.1.0/24 (eth0)\n\r"},
        // The same credentials refused for one socket and granted for another: they are right.
        LaterCase{"Component1RefusedComponent2Allocated",
                  {kStun, kTurn},
                  {kHost, kReflexive},
                  {kRelay2},
                  {Stun(Result::kSuccess), Turn(Result::kAuthFailed, 401, "Unauthorized"),
                   OfComponent2(Allocated(1, kRelay2))},
                  17,
                  "STUN test passed, TURN test passed",
                  "",
                  kTurnOnly + ": the first component's allocation was refused (401 Unauthorized)" +
                      kRestsOnRelay2},
        LaterCase{"OnlyComponent2Mapped",
                  {kStun},
                  {kHost},
                  {kReflexive2},
                  {Stun(Result::kTimeout), Mapped2()},
                  1,
                  "STUN test passed",
                  "",
                  "STUN server " + kStun +
                      ": the first component's Binding request did not finish in time; the "
                      "verdict rests on mapped address 203.0.113.5:542 of component 2\n\r"},
        // A first component's candidate decides alone: no line on the other components.
        LaterCase{"Component1RelayDecides",
                  {kStun, kTurn},
                  {kHost, kReflexive, kRelay},
                  {kReflexive2, kRelay2},
                  {Stun(Result::kSuccess), Turn(Result::kSuccess), Mapped2(),
                   OfComponent2(Allocated(1, kRelay2))},
                  17,
                  "STUN test passed, TURN test passed",
                  "",
                  ""},
        // No component got a usable answer: as before, from what the server did.
        LaterCase{"NoComponentAllocatedRefused",
                  {kTurn},
                  {kHost},
                  {},
                  {TurnAt(0, Result::kAuthFailed, 401, "Unauthorized"),
                   OfComponent2(TurnAt(0, Result::kAuthFailed, 401, "Unauthorized"))},
                  64,
                  "TURN test failed (check TURN credentials)",
                  kCredentialsHint,
                  kTurnOnly + " answered 401 Unauthorized to the authenticated Allocate\n\r"},
        LaterCase{"NoComponentAnswered",
                  {kStun, kTurn},
                  {kHost},
                  {},
                  {Stun(Result::kTimeout), OfComponent2(Stun(Result::kTimeout)),
                   Turn(Result::kTimeout), OfComponent2(Turn(Result::kTimeout))},
                  51,
                  kBothFailedNoAnswer,
                  kNoAnswerHint,
                  kStunSilent + kTurnSilent},
        // A relay of component 2 that no listed server granted does not count.
        LaterCase{"Component2RelayOfAnotherServer",
                  {kTurn},
                  {kHost},
                  {kRelay2},
                  {TurnAt(0, Result::kAuthFailed, 401, "Unauthorized"),
                   OfComponent2(Allocated(7, kRelay2))},
                  64,
                  "TURN test failed (check TURN credentials)",
                  kCredentialsHint,
                  kTurnOnly + " answered 401 Unauthorized to the authenticated Allocate\n\r"}),
    [](const testing::TestParamInfo<LaterCase>& info) { return std::string(info.param.name); });

}  // namespace
