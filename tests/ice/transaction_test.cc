// The one retransmission schedule.
#include "platform/kit/ice/transaction.h"

#include <gtest/gtest.h>

#include <set>

namespace kit::ice {
namespace {

using std::chrono::milliseconds;

TEST(Schedule, DefaultsAreTheContract) {
  const Settings s;
  EXPECT_EQ(s.rto, milliseconds(500));
  EXPECT_EQ(s.transaction_timeout, milliseconds(3500));
  EXPECT_EQ(s.resolve_timeout, milliseconds(3500));
  EXPECT_LE(s.run_timeout, milliseconds(4500));
  EXPECT_LE(s.close_timeout, milliseconds(600));
  const std::vector<milliseconds> expected = {milliseconds(0), milliseconds(500),
                                              milliseconds(1500)};
  EXPECT_EQ(SendOffsets(s), expected);
}

TEST(Schedule, TimerSendsOnScheduleAndFailsAt3500) {
  const Settings s;
  const auto t0 = Clock::now();
  RetransmitTimer timer(s, t0, /*reliable=*/false);
  EXPECT_EQ(timer.fail_at(), t0 + milliseconds(3500));
  std::vector<milliseconds> sends;
  while (auto at = timer.next_send_at()) {
    sends.push_back(std::chrono::duration_cast<milliseconds>(*at - t0));
    timer.OnSent();
  }
  EXPECT_EQ(sends,
            (std::vector<milliseconds>{milliseconds(0), milliseconds(500), milliseconds(1500)}));
  EXPECT_EQ(timer.next_event(), timer.fail_at());
  EXPECT_FALSE(timer.Expired(t0 + milliseconds(3499)));
  EXPECT_TRUE(timer.Expired(t0 + milliseconds(3500)));
}

TEST(Schedule, ReliableSendsOnceAndCapShortens) {
  const Settings s;
  const auto t0 = Clock::now();
  RetransmitTimer tcp(s, t0, /*reliable=*/true);
  ASSERT_TRUE(tcp.next_send_at());
  tcp.OnSent();
  EXPECT_FALSE(tcp.next_send_at());
  EXPECT_EQ(tcp.fail_at(), t0 + milliseconds(3500));

  RetransmitTimer capped(s, t0, false, t0 + milliseconds(1000));
  EXPECT_EQ(capped.fail_at(), t0 + milliseconds(1000));
  int sends = 0;
  while (capped.next_send_at()) {
    capped.OnSent();
    ++sends;
  }
  EXPECT_EQ(sends, 2);  // 0 and 0.5 s; 1.5 s is past the cap
}

TEST(Schedule, ShortSettingsForTests) {
  Settings s;
  s.rto = milliseconds(20);
  s.transaction_timeout = milliseconds(140);
  EXPECT_EQ(SendOffsets(s),
            (std::vector<milliseconds>{milliseconds(0), milliseconds(20), milliseconds(60)}));
}

TEST(TransactionIds, AreRandom) {
  std::set<TransactionId> ids;
  for (int i = 0; i < 1000; ++i) ids.insert(NewTransactionId());
  EXPECT_EQ(ids.size(), 1000u);
}

}  // namespace
}  // namespace kit::ice
