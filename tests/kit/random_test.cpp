#include "platform/kit/random.h"

#include <gtest/gtest.h>

#include "kitext/free_global_random_generator.h"
#include "platform/kit/ssl.h"
#include "platform/kit/testing_hooks.h"

namespace {

using kit::testing::Failure;
using kit::testing::ScopedFailure;

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

TEST(RandomTest, RandomStringHasTheLengthAndTheBase64Alphabet) {
  for (size_t len : {0u, 1u, 9u, 64u, 1000u}) {
    std::string text = "junk";
    ASSERT_TRUE(talk_base::CreateRandomString(len, &text));
    EXPECT_EQ(text.size(), len);
    EXPECT_EQ(text.find_first_not_of(kAlphabet), std::string::npos) << text;
  }
  std::string a, b;
  ASSERT_TRUE(talk_base::CreateRandomString(32, &a));
  ASSERT_TRUE(talk_base::CreateRandomString(32, &b));
  EXPECT_NE(a, b);
}

// Over many characters every one of the 64 should turn up: a mapping that lost characters (for
// example one taking the byte modulo 62) would miss some.
TEST(RandomTest, RandomStringUsesTheWholeAlphabet) {
  std::string text;
  ASSERT_TRUE(talk_base::CreateRandomString(20000, &text));
  for (char c : kAlphabet) {
    EXPECT_NE(text.find(c), std::string::npos) << c;
  }
}

TEST(RandomTest, InjectedFailureLeavesTheStringEmpty) {
  ScopedFailure failure(Failure::kRandomString);
  std::string text = "junk";
  EXPECT_FALSE(talk_base::CreateRandomString(9, &text));
  EXPECT_TRUE(text.empty());
}

TEST(RandomTest, NonZeroIdIsNeverZero) {
  for (int i = 0; i < 100; ++i) {
    EXPECT_NE(talk_base::CreateRandomNonZeroId(), 0u);
  }
}

// Counts the destructions of the generator put into the holder.
class CountingGenerator : public talk_base::RandomGenerator {
 public:
  explicit CountingGenerator(int* destroyed) : m_destroyed(destroyed) {}
  ~CountingGenerator() override { ++*m_destroyed; }
  bool Generate(void*, size_t) override { return false; }

 private:
  int* m_destroyed;
};

TEST(FreeGlobalRandomGeneratorTest, DeletesTheGeneratorOnceAndTheKitStartsAfresh) {
  talk_base::RandomGeneratorHolder* holder = talk_base::GlobalRandomGeneratorHolder();
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(talk_base::GlobalRandomGeneratorHolder(), holder);
  int destroyed = 0;
  delete holder->generator;
  holder->generator = new CountingGenerator(&destroyed);
  FreeGlobalRandomGenerator();
  EXPECT_EQ(destroyed, 1);
  // The kit's random functions work again (with a new generator).
  std::string text;
  EXPECT_TRUE(talk_base::CreateRandomString(9, &text));
  EXPECT_EQ(text.size(), 9u);
}

TEST(SslTest, InitializesAndInjectedFailuresAreReported) {
  EXPECT_TRUE(talk_base::InitializeSSL());
  EXPECT_TRUE(talk_base::InitializeSSL(nullptr));
  EXPECT_TRUE(talk_base::InitializeSSLThread());
  {
    ScopedFailure failure(Failure::kInitializeSsl);
    EXPECT_FALSE(talk_base::InitializeSSL());
  }
  {
    ScopedFailure failure(Failure::kInitializeSslThread);
    EXPECT_FALSE(talk_base::InitializeSSLThread());
  }
  EXPECT_TRUE(talk_base::InitializeSSL());
}

}  // namespace
