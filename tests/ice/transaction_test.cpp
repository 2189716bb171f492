// The one retransmission schedule.
#include "platform/kit/ice/transaction.h"

#include <gtest/gtest.h>

#include <set>

namespace kit::ice {
namespace {

using std::chrono::milliseconds;

std::vector<milliseconds> Ms(std::initializer_list<int> values) {
  std::vector<milliseconds> out;
  for (int v : values) {
    out.emplace_back(v);
  }
  return out;
}

// The sends before the silence bound (3.5 s) ...
const std::vector<milliseconds> kSilenceOffsets =
    Ms({0, 200, 500, 800, 1100, 1400, 1700, 2000, 2300, 2600, 2900, 3200});
// ... and those a chain under way adds up to its bound (4.5 s).
const std::vector<milliseconds> kChainOffsets = Ms({3500, 3800, 4100, 4400});

std::vector<milliseconds> SendsOf(RetransmitTimer& timer) {
  std::vector<milliseconds> sends;
  while (auto at = timer.next_send_at()) {
    sends.push_back(std::chrono::duration_cast<milliseconds>(*at - timer.start()));
    timer.OnSent();
  }
  return sends;
}

TEST(Schedule, DefaultsAreTheContract) {
  const Settings s;
  EXPECT_EQ(s.transaction_timeout, milliseconds(3500));  // silence
  EXPECT_EQ(s.resolve_timeout, milliseconds(3500));
  EXPECT_LE(s.run_timeout, milliseconds(4000));  // a silent server's verdict within 4 s
  // A chain under way: its bound, and Close's wait after it, well inside the program's 7 s
  // watchdog (start-up takes about 0.1 to 0.2 s).
  EXPECT_EQ(s.chain_timeout, milliseconds(4500));
  EXPECT_LE(s.chain_timeout + s.close_timeout, milliseconds(5500));
  EXPECT_LE(s.close_timeout, milliseconds(1000));  // well inside the 2 s after a signal
  EXPECT_EQ(s.tcp_second_connect, milliseconds(1000));
  std::vector<milliseconds> all = kSilenceOffsets;
  all.insert(all.end(), kChainOffsets.begin(), kChainOffsets.end());
  EXPECT_EQ(SendOffsets(s), all);
}

TEST(Schedule, TimerFailsAtTheSilenceBoundUnlessExtendedToTheChain) {
  const Settings s;
  const auto t0 = Clock::now();
  RetransmitTimer timer(s, t0, /*reliable=*/false);
  EXPECT_EQ(timer.fail_at(), t0 + milliseconds(3500));
  EXPECT_EQ(SendsOf(timer), kSilenceOffsets);
  EXPECT_EQ(timer.next_event(), timer.fail_at());
  EXPECT_FALSE(timer.Expired(t0 + milliseconds(3499)));
  EXPECT_TRUE(timer.Expired(t0 + milliseconds(3500)));

  // The server answered (on another socket) at 2 s: the same transaction goes on to 4.5 s.
  RetransmitTimer extended(s, t0, false, t0 + s.run_timeout);
  std::vector<milliseconds> sends;
  for (int i = 0; i < 8; ++i) {  // 0 ... 2.0 s
    sends.push_back(std::chrono::duration_cast<milliseconds>(*extended.next_send_at() - t0));
    extended.OnSent();
  }
  extended.ExtendTo(t0 + s.chain_timeout);
  const auto rest = SendsOf(extended);
  sends.insert(sends.end(), rest.begin(), rest.end());
  std::vector<milliseconds> all = kSilenceOffsets;
  all.insert(all.end(), kChainOffsets.begin(), kChainOffsets.end());
  EXPECT_EQ(sends, all);
  EXPECT_EQ(extended.fail_at(), t0 + milliseconds(4500));
  extended.ExtendTo(t0 + milliseconds(1000));  // never earlier
  EXPECT_EQ(extended.fail_at(), t0 + milliseconds(4500));
}

TEST(Schedule, ReliableSendsOnceAndCapShortens) {
  const Settings s;
  const auto t0 = Clock::now();
  RetransmitTimer tcp(s, t0, /*reliable=*/true);
  ASSERT_TRUE(tcp.next_send_at());
  tcp.OnSent();
  EXPECT_FALSE(tcp.next_send_at());
  EXPECT_EQ(tcp.fail_at(), t0 + milliseconds(3500));

  // A follow-up that begins at 2.9 s, under the 4 s run cap: sends until the cap only.
  RetransmitTimer capped(s, t0, false, t0 + milliseconds(1100));
  EXPECT_EQ(capped.fail_at(), t0 + milliseconds(1100));
  int sends = 0;
  while (capped.next_send_at()) {
    capped.OnSent();
    ++sends;
  }
  EXPECT_EQ(sends, 4);  // 0, 0.2, 0.5 and 0.8 s; 1.1 s is the cap itself
}

TEST(Schedule, GapDoublesUpToItsCeilingAndStopsAtTheTimeout) {
  struct Case {
    int rto, max_rto, max_sends, timeout;
    std::vector<milliseconds> expected;
  };
  const Case cases[] = {
      {20, 300, 3, 140, Ms({0, 20, 60})},                              // short schedule of tests
      {40, 300, 12, 300, Ms({0, 40, 120, 280})},                       // stops at the timeout
      {500, 0, 7, 39500, Ms({0, 500, 1000, 1500, 2000, 2500, 3000})},  // ceiling below rto: rto
      {500, 100000, 7, 39500, Ms({0, 500, 1500, 3500, 7500, 15500, 31500})},  // RFC 5389 7.2.1
      {200, 300, 0, 3500, Ms({0})},                                           // always one send
  };
  for (const Case& c : cases) {
    Settings s;
    s.rto = milliseconds(c.rto);
    s.max_rto = milliseconds(c.max_rto);
    s.max_sends = c.max_sends;
    s.transaction_timeout = milliseconds(c.timeout);
    s.chain_timeout = milliseconds(0);  // the silence bound alone
    EXPECT_EQ(SendOffsets(s), c.expected) << c.rto << "/" << c.max_rto << "/" << c.max_sends;
  }
}

TEST(TransactionIds, AreRandom) {
  std::set<TransactionId> ids;
  for (int i = 0; i < 1000; ++i) {
    ids.insert(NewTransactionId());
  }
  EXPECT_EQ(ids.size(), 1000u);
}

}  // namespace
}  // namespace kit::ice
