// The evaluation of a test run: from candidate records, start/end time and ICE server URIs to
// the result list rows, the log text, the status text and the result code.
#include "test/evaluation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/text_conversion.h"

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

const std::string kNoAnswerHint =
    "The result \"no answer\" may have multiple reasons, for example:\n\r"
    "  - wrong STUN or TURN address\n\r"
    "  - possible port restrictions at the internet firewalls / router\n\r"
    "  - the specified STUN or TURN server may be invalid, out of order or not existent\n\r";
const std::string kCredentialsHint =
    "The result \"check TURN credentials\" may have multiple reasons, for example:\n\r"
    "  - the password specified is wrong, missing or not necessary\n\r"
    "  - the username specified is wrong, missing or not necessary\n\r"
    "  - the TURN server is incompatible or the address specified is no TURN server\n\r";
const std::string kTopologyHint =
    "The result \"check STUN/TURN server topology\" is probably caused by a misplaced STUN/TURN "
    "server:\n"
    "  - the STUN/TURN server should be located at the public internet\n";

CandidateRecord Record(const std::string& type, const std::string& local,
                       const std::string& external = "", const std::string& network = "eth0") {
  CandidateRecord record;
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

// The log of a run with records; rows are checked byte for byte in RowLayout.
std::string ExpectedLog(const std::vector<CandidateRecord>& records, const std::string& timeLine,
                        const std::string& verdict, const std::string& hints) {
  std::string log = kTestResult + kHeader + "\n\r";
  for (const CandidateRecord& record : records) {
    log += FormatResultRow(record);
  }
  return log + timeLine + "******* " + verdict + " *******\n\r" + hints + "\n\r";
}

struct CodeCase {
  int code;
  std::vector<CandidateRecord> records;
  std::int64_t elapsed;
  std::vector<std::string> uris;
  std::string verdict;
  std::string hints;
  friend void PrintTo(const CodeCase& c, std::ostream* os) {
    *os << "code " << c.code << ": " << (c.verdict.empty() ? "no verdict" : c.verdict);
  }
};

class ResultCodeTest : public testing::TestWithParam<CodeCase> {};

TEST_P(ResultCodeTest, ReachesCodeWithVerdictAndLog) {
  const CodeCase& c = GetParam();
  EvaluationReport report = EvaluateRun(c.records, kStart, kStart + c.elapsed, c.uris);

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
  EXPECT_EQ(LogText(report), ExpectedLog(c.records, TimeLine(c.elapsed), c.verdict, c.hints));
}

const std::string kBothFailedNoAnswer =
    "STUN test failed (no answer), TURN test failed (no answer)";

INSTANTIATE_TEST_SUITE_P(
    AllCodes, ResultCodeTest,
    testing::Values(
        CodeCase{0, {kHost, kReflexive, kRelay}, 1, {}, "", ""},
        CodeCase{1, {kHost, kReflexive}, 1, {kStun}, "STUN test passed", ""},
        CodeCase{2, {kHost}, 1, {kStun}, "STUN test failed", ""},
        CodeCase{3, {kHost}, 2, {kStun}, "STUN test failed (no answer)", kNoAnswerHint},
        CodeCase{10, {}, 1, {kStun, kTurn}, kNoCandidates, ""},
        CodeCase{16, {kHost, kRelay}, 1, {kTurn}, "TURN test passed", ""},
        CodeCase{17,
                 {kHost, kReflexive, kRelay},
                 1,
                 {kStun, kTurn},
                 "STUN test passed, TURN test passed",
                 ""},
        CodeCase{18, {kHost, kRelay}, 1, {kStun, kTurn}, "STUN test failed, TURN test passed", ""},
        CodeCase{19,
                 {kHost, kRelay},
                 5,
                 {kTurn, kStun},
                 "STUN test failed (no answer), TURN test passed",
                 kNoAnswerHint},
        CodeCase{32, {kHost, kMisplacedRelay}, 1, {kTurn}, kTopologyText, kTopologyHint},
        CodeCase{33,
                 {kHost, kReflexive, kMisplacedRelay},
                 1,
                 {kStun, kTurn},
                 "STUN test passed, " + kTopologyText,
                 kTopologyHint},
        CodeCase{34,
                 {kHost, kMisplacedRelay},
                 0,
                 {kStun, kTurn},
                 "STUN test failed, " + kTopologyText,
                 kTopologyHint},
        CodeCase{35,
                 {kHost, kMisplacedRelay},
                 3,
                 {kStun, kTurn},
                 "STUN test failed (no answer), " + kTopologyText,
                 kNoAnswerHint + kTopologyHint},
        CodeCase{48, {kHost}, 2, {kTurn}, "TURN test failed (no answer)", kNoAnswerHint},
        CodeCase{49,
                 {kHost, kReflexive},
                 7,
                 {kStun, kTurn},
                 "STUN test passed, TURN test failed (no answer)",
                 kNoAnswerHint},
        // "(no answer)" occurs twice; its paragraph is logged once.
        CodeCase{51, {kHost}, 5, {kStun, kTurn}, kBothFailedNoAnswer, kNoAnswerHint},
        CodeCase{
            64, {kHost}, 1, {kTurn}, "TURN test failed (check TURN credentials)", kCredentialsHint},
        CodeCase{65,
                 {kHost, kReflexive},
                 1,
                 {kStun, kTurn},
                 "STUN test passed, TURN test failed (check TURN credentials)",
                 kCredentialsHint},
        CodeCase{66,
                 {kHost},
                 1,
                 {kStun, kTurn},
                 "STUN test failed, TURN test failed (check TURN credentials)",
                 kCredentialsHint}),
    [](const testing::TestParamInfo<CodeCase>& info) {
      return "Code" + std::to_string(info.param.code);
    });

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
  EvaluationReport report = EvaluateRun({c.record}, kStart, kStart + 1, {kStun});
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
                "relay 198.51.100.9:501       203.0.113.5:610         eth0\n\r"}),
    [](const testing::TestParamInfo<RowCase>& info) { return std::string(info.param.name); });

TEST(EvaluationTable, HeaderAndDashesInListOnlyHeaderInLog) {
  EvaluationReport report = EvaluateRun({kHost}, kStart, kStart + 1, {kStun});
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
  EvaluationReport report = EvaluateRun(records, kStart, kStart + 1, {kStun, kTurn});
  EXPECT_EQ(report.resultCode, 66);
  EXPECT_EQ(report.verdict, u"STUN test failed, TURN test failed (check TURN credentials)");
}

TEST(EvaluationNoCandidates, ReportsNoCandidatesWithoutVerdictLine) {
  EvaluationReport report = EvaluateRun({}, kStart, kStart + 4, {kStun, kTurn});
  EXPECT_TRUE(report.listRows.empty());
  EXPECT_EQ(report.verdict.size(), 94u);
  EXPECT_EQ(report.verdict, Utf8ToUtf16(kNoCandidates));
  EXPECT_EQ(report.resultCode, 10);
  EXPECT_EQ(report.logLines, (std::vector<std::string>{kTestResult, "Total time elapsed: 4s\n\r",
                                                       kNoCandidates + "\n\r", "\n\r"}));

  // Neither a server list nor the times change the answer.
  EvaluationReport untimed = EvaluateRun({}, 0, 0, {});
  EXPECT_EQ(untimed.resultCode, 10);
  EXPECT_EQ(LogText(untimed), kTestResult + kNoCandidates + "\n\r\n\r");
}

struct TimeCase {
  const char* name;
  std::int64_t start;
  std::int64_t end;
  std::string timeLine;
  int code;  // both servers, host record only: 66 below 2 seconds, 51 from 2 on
  friend void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.name; }
};

class TimeLineTest : public testing::TestWithParam<TimeCase> {};

TEST_P(TimeLineTest, LogsElapsedAndJudgesAnswer) {
  const TimeCase& c = GetParam();
  EvaluationReport report = EvaluateRun({kHost}, c.start, c.end, {kStun, kTurn});
  EXPECT_EQ(report.resultCode, c.code);
  const std::string verdict = c.code == 51
                                  ? kBothFailedNoAnswer
                                  : "STUN test failed, TURN test failed (check TURN credentials)";
  const std::string hints = c.code == 51 ? kNoAnswerHint : kCredentialsHint;
  EXPECT_EQ(LogText(report), ExpectedLog({kHost}, c.timeLine, verdict, hints));
}

INSTANTIATE_TEST_SUITE_P(
    Elapsed, TimeLineTest,
    testing::Values(TimeCase{"Zero", kStart, kStart, "Total time elapsed: < 1s\n\r", 66},
                    TimeCase{"One", kStart, kStart + 1, "Total time elapsed: 1s\n\r", 66},
                    TimeCase{"Two", kStart, kStart + 2, "Total time elapsed: 2s\n\r", 51},
                    TimeCase{"ClockSetBack", kStart, kStart - 3, "Total time elapsed: -3s\n\r", 66},
                    TimeCase{"NoStart", 0, kStart + 30, "", 66},
                    TimeCase{"NoEnd", kStart, 0, "", 66}),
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
    EvaluationReport report = EvaluateRun({kHost, kRelay}, kStart, kStart + 9, uris);
    EXPECT_EQ(report.verdict, u"");
    EXPECT_EQ(report.resultCode, 0);
    EXPECT_EQ(LogText(report), ExpectedLog({kHost, kRelay}, TimeLine(9), "", ""));
  }
}

TEST(EvaluationServers, AnyEntryMayCarryTheScheme) {
  EvaluationReport report =
      EvaluateRun({kHost, kReflexive}, kStart, kStart + 1,
                  {"", "xturn:turn.example.org", "stun:stun.example.org", "turn:turn.example.org"});
  EXPECT_EQ(report.resultCode, 65);
  EXPECT_TRUE(HasServerOfKind({"xturn:a", "turn:b"}, "turn:"));
  EXPECT_FALSE(HasServerOfKind({"xturn:a", "a turn:b"}, "turn:"));
}

struct TopologyCase {
  const char* name;
  std::vector<CandidateRecord> records;
  bool fault;
  friend void PrintTo(const TopologyCase& c, std::ostream* os) { *os << c.name; }
};

class TopologyTest : public testing::TestWithParam<TopologyCase> {};

TEST_P(TopologyTest, JudgesRelatedAddressAgainstHostNetworks) {
  const TopologyCase& c = GetParam();
  EvaluationReport report = EvaluateRun(c.records, kStart, kStart + 1, {kTurn});
  EXPECT_EQ(report.resultCode, c.fault ? 32 : 16);
  EXPECT_EQ(report.verdict, Utf8ToUtf16(c.fault ? kTopologyText : "TURN test passed"));
}

// A relayed candidate with the given related (server-reflexive) address.
CandidateRecord RelayFrom(const std::string& related) {
  return Record("relay", related, "203.0.113.5:610");
}

INSTANTIATE_TEST_SUITE_P(
    Networks, TopologyTest,
    testing::Values(
        TopologyCase{"PublicRelated", {kHost, kRelay}, false},
        TopologyCase{"SameSlash24", {kHost, kMisplacedRelay}, true},
        TopologyCase{"RelayWithoutHost", {kReflexive, kMisplacedRelay}, false},
        // Only exact "local" records give host addresses.
        TopologyCase{
            "CapitalLocalIsNoHost", {Record("Local", "192.168.1.7:541"), kMisplacedRelay}, false},
        // Every host address against every relay record, not only the first of each.
        TopologyCase{"SecondHostSecondRelay",
                     {Record("local", "10.0.0.5:541"), kHost, kRelay, kMisplacedRelay},
                     true},
        TopologyCase{
            "NeighbourSlash24", {Record("local", "10.0.1.1:5"), RelayFrom("10.0.11.1:5")}, false},
        // Prefixes must agree in length too, not only over the shorter one.
        TopologyCase{"LongerPrefix",
                     {Record("local", "10.1.1.1:5"), RelayFrom("10.1.1.10.example:5")},
                     false},
        TopologyCase{
            "Ipv6SameSlash64",
            {Record("local", "[2001:db8:1:2::7]:541"), RelayFrom("[2001:db8:1:2:ffff::1]:400")},
            true},
        TopologyCase{"Ipv6OtherSlash64",
                     {Record("local", "[2001:db8:1:2::7]:541"), RelayFrom("[2001:db8:1:3::7]:541")},
                     false},
        TopologyCase{"Ipv4HostIpv6Related", {kHost, RelayFrom("[2001:db8::1]:400")}, false},
        TopologyCase{
            "Ipv6HostIpv4Related", {Record("local", "[2001:db8::1]:400"), kMisplacedRelay}, false}),
    [](const testing::TestParamInfo<TopologyCase>& info) { return std::string(info.param.name); });

}  // namespace
