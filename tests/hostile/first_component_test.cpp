// The real gatherer and the real evaluation against a server that answers every socket but the
// first component's: the first component's Binding request and authenticated Allocate go
// unanswered, the second's are answered (a usable mapped address; an allocation granted with the
// right credentials). The verdict rests on the second component's answers and passes, with one
// line on each server that says so; nothing blames the server or the credentials.
//
// Nothing on the wire tells a component, and the client sends its first requests in no fixed
// order: the server learns the first component's sockets from the gatherer's host candidates,
// which it reports before any request leaves.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/kit/ice/gatherer.h"
#include "platform/kit/local_ice_candidate.h"
#include "probe/candidate_record.h"
#include "probe/evaluation.h"
#include "tests/hostile/hostile_server.h"
#include "tests/ice/gatherer_test_util.h"
#include "tests/ice/turn_credentials.h"

namespace {

using hostile::Behaviour;
using hostile::HostileServer;
using kit::ice::ServerConfig;
using kit::ice::ServerKind;
using kit::ice::SocketAddress;

constexpr std::int64_t kStart = 1700000000;

struct FirstComponentCase {
  const char* name;
  bool stun;  // a STUN server on the same port, listed before the TURN server
  int code;
  std::string verdict;
  friend void PrintTo(const FirstComponentCase& c, std::ostream* os) { *os << c.name; }
};

class FirstComponentUnanswered : public testing::TestWithParam<FirstComponentCase> {};

TEST_P(FirstComponentUnanswered, VerdictRestsOnTheSecondComponent) {
  const FirstComponentCase& c = GetParam();
  std::mutex mutex;
  std::set<std::string> firstComponent;  // host addresses of component 1
  HostileServer server(Behaviour::kPublicRelay, 1, [&](const SocketAddress& source) {
    std::lock_guard<std::mutex> lock(mutex);
    return firstComponent.count(source.ToString()) != 0;
  });
  ASSERT_TRUE(server.ok());

  kestrel::testing::Recorder recorder;
  kit::ice::GathererCallbacks callbacks = recorder.Callbacks();
  callbacks.on_candidate = [&,
                            next = callbacks.on_candidate](const kit::ice::Candidate& candidate) {
    if (candidate.type == "local" && candidate.component == 1) {
      std::lock_guard<std::mutex> lock(mutex);
      firstComponent.insert(candidate.address.ToString());
    }
    next(candidate);
  };
  const std::string at = "127.0.0.1:" + std::to_string(server.port());
  const std::string user = "1700003600:alice";
  std::vector<ServerConfig> servers;
  std::vector<std::string> uris;
  if (c.stun) {
    servers.push_back({ServerKind::kStun, "127.0.0.1", server.port(), false, "", ""});
    uris.push_back("stun:" + at);
  }
  servers.push_back({ServerKind::kTurn, "127.0.0.1", server.port(), false, user,
                     kestrel::testing::TurnPassword(hostile::kSharedSecret, user)});
  uris.push_back("turn:" + at);
  kit::ice::Gatherer gatherer(kestrel::testing::HostSettings());
  ASSERT_TRUE(gatherer.Start(servers, std::move(callbacks)));
  // A bound that only proves the end comes: gathering ends within about 4 s.
  ASSERT_TRUE(recorder.WaitComplete(std::chrono::seconds(60)));
  gatherer.Close();

  // The records as the dialog keeps them: the first component's, and the others'.
  std::vector<CandidateRecord> records;
  std::vector<CandidateRecord> laterRecords;
  for (const kit::ice::Candidate& candidate : recorder.candidates()) {
    const webrtc::LocalIceCandidate kitCandidate(candidate);
    std::string sdp;
    ASSERT_TRUE(kitCandidate.ToString(&sdp));
    (candidate.component == 1 ? records : laterRecords)
        .push_back(MakeCandidateRecord(sdp, kitCandidate.candidate()));
  }
  const EvaluationReport report =
      EvaluateRun(records, recorder.outcomes(), kStart, kStart + 4, uris, laterRecords);
  std::string log;
  for (const std::string& line : report.logLines) {
    log += line;
  }

  EXPECT_EQ(report.resultCode, c.code) << log;
  EXPECT_NE(log.find("******* " + c.verdict + " *******\n\r"), std::string::npos) << log;
  EXPECT_NE(log.find("TURN server turn:" + at +
                     ": the first component's allocation did not finish in time; the verdict "
                     "rests on relay 203.0.113.10:49152 of component 2\n\r"),
            std::string::npos)
      << log;
  const std::string stunLine = "STUN server stun:" + at +
                               ": the first component's Binding request did not finish in time; "
                               "the verdict rests on mapped address ";
  EXPECT_EQ(log.find(stunLine) != std::string::npos, c.stun) << log;
  EXPECT_EQ(log.find("check TURN credentials"), std::string::npos) << log;
  EXPECT_EQ(log.find("(no answer)"), std::string::npos) << log;
  for (const CandidateRecord& record : records) {
    EXPECT_EQ(record.m_type, "local") << "the first component got an answer: " << log;
  }
  EXPECT_GT(server.signed_requests(), 0) << "the client answered the 401";
}

INSTANTIATE_TEST_SUITE_P(Servers, FirstComponentUnanswered,
                         testing::Values(FirstComponentCase{"Turn", false, 16, "TURN test passed"},
                                         FirstComponentCase{"StunAndTurnOnOnePort", true, 17,
                                                            "STUN test passed, TURN test passed"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
