// TURN allocations on a real coturn with the credentials MakeTurnCredentials makes, through the
// kit's own TURN client.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "platform/kit/ice/gatherer.h"
#include "probe/turn_credentials.h"
#include "tests/support/coturn_server.h"

namespace {

constexpr char16_t kSecret[] = u"kestrel-shared-secret";

// How the one TURN server of a gathering answered.
kit::ice::ServerOutcome::Result Allocate(const kestrel::testing::CoturnServer& server,
                                         const CString& user, const CString& password) {
  kit::ice::ServerConfig turn;
  turn.kind = kit::ice::ServerKind::kTurn;
  turn.host = server.host();
  turn.port = server.turn_port();
  EXPECT_EQ(MakeTurnCredentials(user, password, &turn.username, &turn.password), 0);

  std::mutex mutex;
  std::condition_variable changed;
  bool complete = false;
  auto result = kit::ice::ServerOutcome::Result::kTimeout;
  kit::ice::GathererCallbacks callbacks;
  callbacks.on_outcome = [&](const kit::ice::ServerOutcome& outcome) {
    std::lock_guard lock(mutex);
    // Any allocation that succeeded proves the credentials.
    if (result != kit::ice::ServerOutcome::Result::kSuccess) {
      result = outcome.result;
    }
  };
  callbacks.on_state = [&](kit::ice::GatheringState state) {
    std::lock_guard lock(mutex);
    complete = complete || state == kit::ice::GatheringState::kComplete;
    changed.notify_all();
  };
  // Loopback too: the credentials are proved on a host whose only address is 127.0.0.1 as well.
  kit::ice::Settings settings;
  settings.include_loopback = true;
  kit::ice::Gatherer gatherer(settings);
  EXPECT_TRUE(gatherer.Start({turn}, callbacks));
  std::unique_lock lock(mutex);
  EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(6), [&] { return complete; }));
  return result;
}

class CredentialsE2eTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!kestrel::testing::CoturnServer::Available()) {
      GTEST_SKIP() << "coturn is not installed (apt-get install coturn)";
    }
    kestrel::testing::CoturnOptions options;
    options.secret = "kestrel-shared-secret";
    options.enableCli = false;
    m_server = std::make_unique<kestrel::testing::CoturnServer>(options);
    ASSERT_TRUE(m_server->ok()) << m_server->error();
  }
  std::unique_ptr<kestrel::testing::CoturnServer> m_server;
};

TEST_F(CredentialsE2eTest, AllocationSucceedsWithTheSharedSecret) {
  EXPECT_EQ(Allocate(*m_server, u"alice", kSecret), kit::ice::ServerOutcome::Result::kSuccess);
  EXPECT_EQ(Allocate(*m_server, u"", kSecret), kit::ice::ServerOutcome::Result::kSuccess)
      << "the expiry alone is a user name too";
}

TEST_F(CredentialsE2eTest, AllocationFailsWithAWrongSecret) {
  EXPECT_EQ(Allocate(*m_server, u"alice", u"another secret"),
            kit::ice::ServerOutcome::Result::kAuthFailed);
}

}  // namespace
