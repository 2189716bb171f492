// TURN allocations on a real coturn with the credentials MakeTurnCredentials makes.
#include <gtest/gtest.h>
#include <unistd.h>

#include "test/turn_credentials.h"
#include "tests/credentials/local_coturn.h"

namespace {

constexpr const char* kSecret = "kestrel-shared-secret";

class CredentialsE2eTest : public testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/bin/turnserver", X_OK) != 0 ||
        access("/usr/bin/turnutils_uclient", X_OK) != 0) {
      GTEST_SKIP() << "coturn is not installed (apt-get install coturn)";
    }
    m_server = std::make_unique<LocalCoturn>(kSecret, "kestrel.test");
    ASSERT_EQ(m_server->error(), "");
  }

  CommandResult Allocate(const char16_t* user, const char16_t* password) {
    std::string turnUser;
    std::string turnPassword;
    EXPECT_EQ(MakeTurnCredentials(CString(user), CString(password), &turnUser, &turnPassword), 0);
    return m_server->RunClient(turnUser, turnPassword);
  }

  std::unique_ptr<LocalCoturn> m_server;
};

TEST_F(CredentialsE2eTest, AllocationSucceedsWithTheSharedSecret) {
  const CommandResult named = Allocate(u"alice", u"kestrel-shared-secret");
  EXPECT_EQ(named.exitCode, 0) << named.output;
  const CommandResult anonymous = Allocate(u"", u"kestrel-shared-secret");
  EXPECT_EQ(anonymous.exitCode, 0) << anonymous.output;
}

TEST_F(CredentialsE2eTest, AllocationFailsWithAWrongSecret) {
  const CommandResult result = Allocate(u"alice", u"another secret");
  EXPECT_NE(result.exitCode, 0) << result.output;
  EXPECT_NE(result.output.find("Cannot complete Allocation"), std::string::npos) << result.output;
}

}  // namespace
