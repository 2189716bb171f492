// The default schedule against packet loss: 20 runs of the gatherer, each through its own lossy
// UDP relay (30 % of the datagrams of each direction dropped, a fixed seed per run) in front of
// one real coturn on 127.0.0.1. The runs go in parallel; what is asserted is how many of them
// gave what the tool needs, and that coturn holds no allocation afterwards, never how long they
// took.
#include <gtest/gtest.h>

#include <memory>

#include "tests/ice/lossy_run.h"
#include "tests/ice/turn_credentials.h"
#include "tests/support/coturn_server.h"

namespace kestrel::testing {
namespace {

constexpr int kRuns = 20;
constexpr double kLoss = 0.30;

class LossyCoturn : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!CoturnServer::Available()) {
      GTEST_SKIP() << "coturn (/usr/bin/turnserver) not installed";
    }
    m_coturn = std::make_unique<CoturnServer>();
    ASSERT_TRUE(m_coturn->ok()) << m_coturn->error();
  }
  std::unique_ptr<CoturnServer> m_coturn;
};

TEST_F(LossyCoturn, HealthyPairPassesAtLeast19Of20RunsAt30PercentLoss) {
  const auto credentials = MakeTurnCredentials(m_coturn->secret(), "kestrel");
  int passed = 0;
  int unanswered = 0;
  for (const LossyRunResult& r :
       RunManyThroughLossyRelay(m_coturn->turn_port(), credentials, kLoss, 1000, kRuns)) {
    EXPECT_TRUE(r.completed);
    passed += r.srflx && r.relay ? 1 : 0;
    unanswered += r.releases_unanswered;
  }
  EXPECT_GE(passed, 19) << "runs with a srflx and a relay candidate of component 1";
  // Every allocation of every run released, those whose success was lost on the way included.
  // Only a release that got no answer before the close ended (at 30 % loss each of its tries may
  // be dropped) can leave one to expire on coturn.
  EXPECT_TRUE(m_coturn->WaitForSessionCountAtMost(unanswered, std::chrono::seconds(30)))
      << "coturn still holds " << m_coturn->SessionCount().value_or(-1)
      << "; releases unanswered: " << unanswered;
}

TEST_F(LossyCoturn, WrongSecretIsRefusedInAtLeast19Of20RunsAt30PercentLoss) {
  const auto credentials = MakeTurnCredentials("not-the-secret", "kestrel");
  int refused = 0;
  for (const LossyRunResult& r :
       RunManyThroughLossyRelay(m_coturn->turn_port(), credentials, kLoss, 2000, kRuns)) {
    EXPECT_TRUE(r.completed);
    EXPECT_FALSE(r.relay);
    refused += r.auth_failed ? 1 : 0;
  }
  EXPECT_GE(refused, 19) << "runs whose authenticated Allocate got its 401";
}

}  // namespace
}  // namespace kestrel::testing
