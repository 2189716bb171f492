// Command-line values on their way into a test run: of any length, and with bytes that are no
// UTF-8, they reach the entry fields and the TURN credentials whole; a run whose sockets cannot
// be opened still ends with a verdict.
#include <gtest/gtest.h>

#include "platform/kit/testing_hooks.h"
#include "res/resource.h"
#include "tests/dialog/app_harness.h"
#include "tests/support/hmac_oracle.h"
#include "tests/support/host_network.h"

namespace {

struct ValueCase {
  const char* name;
  std::string user;         // the command-line bytes
  std::string secret;       // the command-line bytes
  std::u16string userText;  // what the TURN username field must hold
  std::u16string secretText;
  friend void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }
};

class CommandLineValues : public ::testing::TestWithParam<ValueCase> {};

TEST_P(CommandLineValues, ReachTheFieldsAndTheCredentialsWhole) {
  const ValueCase& c = GetParam();
  std::u16string userField, secretField;
  webrtc::PeerConnectionInterface::IceServers servers;
  // Port 9 (discard) on loopback: the run is under way, nothing answers.
  harness::RunApp({"turnurl", "127.0.0.1:9", "turnusr", c.user, "turnpw", c.secret},
                  [&](CKestrelDlg& dialog) {
                    userField = harness::ControlText(dialog, IDC_TURN_USERNAME);
                    secretField = harness::ControlText(dialog, IDC_TURN_PASSWORD);
                    servers = dialog.m_iceServers;
                  });
  EXPECT_TRUE(userField == c.userText) << "user name field holds " << userField.size();
  EXPECT_TRUE(secretField == c.secretText) << "password field holds " << secretField.size();
  ASSERT_EQ(servers.size(), 1u);
  const std::string& sentUser = servers[0].username;
  // The expiry, ":" and the user name's bytes, whole.
  ASSERT_GT(sentUser.size(), c.user.size());
  EXPECT_TRUE(sentUser.substr(sentUser.size() - c.user.size() - 1) == ":" + c.user);
  const auto expected = kestrel::testing::OracleHmacSha1Base64(c.secret, sentUser);
  if (!expected) {
    GTEST_SKIP() << "python3 cannot be run";
  }
  EXPECT_EQ(servers[0].password, *expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineValues,
    ::testing::Values(
        // Far beyond the 32,767 characters at which a line edit cuts by default.
        ValueCase{"HundredThousandCharacters", std::string(100000, 'u'), std::string(100000, 's'),
                  std::u16string(100000, u'u'), std::u16string(100000, u's')},
        // Bytes that are no UTF-8 stand in the fields as lone surrogates and are sent as bytes.
        ValueCase{"BytesThatAreNoUtf8", "caf\xE9", "\xFF\x80", u"caf\xDCE9", u"\xDCFF\xDC80"}),
    [](const ::testing::TestParamInfo<ValueCase>& info) { return info.param.name; });

TEST(SocketCreation, FailureEndsTheRunWithAVerdictAndALogLine) {
  if (!kestrel::testing::HasNonLoopbackIpv4()) {
    GTEST_SKIP() << "no IPv4 interface address besides loopback: the run would open no socket";
  }
  kit::testing::ScopedFailure fail(kit::testing::Failure::kSocketCreation);
  auto run = harness::RunApp({"stunurl", "127.0.0.1:9", "autoexit"});
  EXPECT_TRUE(run.endedByItself);
  EXPECT_EQ(run.exitCode, 10);
  EXPECT_NE(run.log.find("ICE gathering opens no more sockets: cannot open a socket: Too many "
                         "open files\r\n\r"),
            std::string::npos)
      << run.log;
  EXPECT_NE(run.log.find("No ICE candidates received/no local IP address found"),
            std::string::npos);
  EXPECT_NE(run.log.find("Terminating (RC = 0xa, 10(d))"), std::string::npos);
}

}  // namespace
