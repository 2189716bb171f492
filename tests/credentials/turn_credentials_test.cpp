#include "probe/turn_credentials.h"

#include <gtest/gtest.h>

#include "tests/credentials/log_recorder.h"
#include "tests/support/hmac_oracle.h"

namespace {

// 1417107901 + 60 seconds of lifetime.
constexpr std::int64_t kNow = 1417107901;

struct CredentialCase {
  const char* name;
  std::u16string user;
  std::u16string password;
  std::int64_t now;
  std::string expectedUser;
  std::string expectedPassword;  // base64 HMAC-SHA1, computed with openssl dgst -sha1 -hmac
  friend void PrintTo(const CredentialCase& c, std::ostream* os) { *os << c.name; }
};

class TurnCredentialsTest : public testing::TestWithParam<CredentialCase> {
 protected:
  void SetUp() override { ClearLoggedLines(); }
};

TEST_P(TurnCredentialsTest, UserNameAndPassword) {
  const CredentialCase& c = GetParam();
  std::string user;
  std::string password;
  ASSERT_EQ(MakeTurnCredentials(CString(c.user), CString(c.password), &user, &password, c.now), 0);
  EXPECT_EQ(user, c.expectedUser);
  EXPECT_EQ(password, c.expectedPassword);
  EXPECT_TRUE(LoggedLines().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TurnCredentialsTest,
    testing::Values(
        CredentialCase{"ExpiryAlone", u"", u"secret", kNow, "1417107961",
                       "8MqWR4Qe3AWJfedSSTDLGEv8XQo="},
        CredentialCase{"WithUser", u"alice", u"secret", kNow, "1417107961:alice",
                       "O/Era256YgvI0shpPz4GjgoRSUI="},
        CredentialCase{"BlanksKept", u" bob ", u"secret", kNow, "1417107961: bob ",
                       "yYBJ3ec1Cu/oir28oHm2kC2bW8Y="},
        CredentialCase{"ColonInPassword", u"alice", u"pa:ss", kNow, "1417107961:alice",
                       "Vl19yS7Wg43FIEK7IcwTaCDKQC4="},
        // u-umlaut is the single byte FC in the user name and in the key (s FC), not UTF-8.
        CredentialCase{"Latin1Bytes", u"m\u00FCller", u"s\u00FC", kNow, "1417107961:m\xFCller",
                       "ea2PBBuE2z7OtZ9KUC8AjAQjYfg="},
        // A command-line byte that was no UTF-8 (a lone U+DC80..U+DCFF) is sent as that byte.
        CredentialCase{"CommandLineBytes", u"caf\xDCE9", u"\xDCFF", kNow, "1417107961:caf\xE9",
                       "g19RD84N8i21nwJifTr1UpQXWG8="},
        CredentialCase{"EmptyPassword", u"alice", u"", kNow, "1417107961:alice",
                       "yq4aSLNLyf8QDfQP6WSWomcMr6M="},
        CredentialCase{"ExpiryAfter2038", u"alice", u"secret", 4102444740, "4102444800:alice",
                       "laQOyqtMLoReuc/kjT4h6rH+c9A="}),
    [](const testing::TestParamInfo<CredentialCase>& info) { return info.param.name; });

struct RefusalCase {
  const char* name;
  std::u16string user;
  std::u16string password;
  const char* logLine;
  friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

class TurnCredentialsRefusalTest : public testing::TestWithParam<RefusalCase> {
 protected:
  void SetUp() override { ClearLoggedLines(); }
};

TEST_P(TurnCredentialsRefusalTest, WritesNothingAndLogsOnlyTheFixedLine) {
  const RefusalCase& c = GetParam();
  std::string user = "earlier user";
  std::string password = "earlier password";
  EXPECT_EQ(MakeTurnCredentials(CString(c.user), CString(c.password), &user, &password, kNow), 1);
  EXPECT_EQ(user, "earlier user");
  EXPECT_EQ(password, "earlier password");
  // The exact line: neither the password nor anything derived from it reaches the log.
  EXPECT_EQ(LoggedLines(), std::vector<std::string>{c.logLine});
}

constexpr const char* kColonLine = "ERROR: using ':' invalid in the username\n\r";
constexpr const char* kUserLine =
    "TURN username contains characters outside ISO 8859-1, test not started\n\r";
constexpr const char* kPasswordLine =
    "TURN password contains characters outside ISO 8859-1, test not started\n\r";

INSTANTIATE_TEST_SUITE_P(
    Cases, TurnCredentialsRefusalTest,
    testing::Values(RefusalCase{"ColonFirst", u":alice", u"secret", kColonLine},
                    RefusalCase{"ColonMiddle", u"al:ice", u"secret", kColonLine},
                    RefusalCase{"ColonLast", u"alice:", u"secret", kColonLine},
                    RefusalCase{"UserAboveLatin1", u"\u0141ukasz", u"secret", kUserLine},
                    RefusalCase{"PasswordAboveLatin1", u"alice", u"pa\u20ACss", kPasswordLine},
                    RefusalCase{"PasswordSurrogatePair", u"", u"\U0001F600", kPasswordLine},
                    // Lone surrogates that stand for no byte.
                    RefusalCase{"UserLoneHighSurrogate", u"a\xD800", u"secret", kUserLine},
                    RefusalCase{"PasswordLoneLowBelowBytes", u"alice", u"\xDC7F", kPasswordLine}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// Values far beyond any field's default limit are used whole; the digest is checked against
// Python's hmac module, which shares no code with the program.
TEST(TurnCredentialsEntryTest, HundredThousandCharacterUserAndSecretAreUsedWhole) {
  const std::u16string user(100000, u'u');
  const std::u16string secret(100000, u's');
  std::string sentUser;
  std::string sentPassword;
  ASSERT_EQ(MakeTurnCredentials(CString(user), CString(secret), &sentUser, &sentPassword, kNow), 0);
  EXPECT_EQ(sentUser, "1417107961:" + std::string(100000, 'u'));
  const auto expected = kestrel::testing::OracleHmacSha1Base64(std::string(100000, 's'), sentUser);
  if (!expected) {
    GTEST_SKIP() << "python3 cannot be run";
  }
  EXPECT_EQ(sentPassword, *expected);
}

TEST(TurnCredentialsEntryTest, NullEntryGivesOneWithoutLog) {
  ClearLoggedLines();
  std::string password;
  EXPECT_EQ(MakeTurnCredentials(CString(u"a:b"), CString(u"x"), nullptr, &password), 1);
  EXPECT_TRUE(password.empty());
  EXPECT_TRUE(LoggedLines().empty());
}

TEST(TurnCredentialsEntryTest, ExpiryIsOneMinuteAheadOfNow) {
  std::string user;
  std::string password;
  const std::int64_t before = std::time(nullptr);
  ASSERT_EQ(MakeTurnCredentials(CString(u"alice"), CString(u"secret"), &user, &password), 0);
  const std::int64_t after = std::time(nullptr);
  const std::int64_t expiry = std::stoll(user.substr(0, user.find(':')));
  EXPECT_GE(expiry, before + 60);
  EXPECT_LE(expiry, after + 60);
  EXPECT_EQ(user.substr(user.find(':')), ":alice");
  EXPECT_EQ(password.size(), 28u);
}

}  // namespace
