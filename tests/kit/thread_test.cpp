#include "platform/kit/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

using talk_base::Thread;

TEST(ThreadTest, InvokeRunsOnTheThreadAndInlineFromItself) {
  Thread thread;
  ASSERT_TRUE(thread.Start());
  EXPECT_FALSE(thread.IsCurrent());
  bool on_thread = false;
  bool nested_ran_inline = false;
  ASSERT_TRUE(thread.Invoke([&] {
    on_thread = thread.IsCurrent() && Thread::Current() == &thread;
    bool ran = false;
    EXPECT_TRUE(thread.Invoke([&] { ran = true; }));
    nested_ran_inline = ran;  // ran before Invoke returned, on this stack
  }));
  EXPECT_TRUE(on_thread);
  EXPECT_TRUE(nested_ran_inline);
  EXPECT_EQ(Thread::Current(), nullptr);
}

TEST(ThreadTest, PostedTasksRunInOrder) {
  Thread thread;
  ASSERT_TRUE(thread.Start());
  std::vector<int> order;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(thread.Post([&order, i] { order.push_back(i); }));
  }
  ASSERT_TRUE(thread.Invoke([] {}));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

// A send queued behind a busy task and then cut off by Stop returns false without running; so
// does a send after Stop. Whichever happens first, the outcome is the same.
TEST(ThreadTest, SendToAStoppingThreadReturnsWithoutRunning) {
  Thread thread;
  ASSERT_TRUE(thread.Start());
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ASSERT_TRUE(thread.Post([released] { released.wait(); }));

  std::atomic<bool> ran{false};
  std::future<bool> sent =
      std::async(std::launch::async, [&] { return thread.Invoke([&] { ran = true; }); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the send queue up
  std::thread stopper([&] { thread.Stop(); });
  EXPECT_FALSE(sent.get());  // Stop closed the inbox even though the busy task still runs
  release.set_value();
  stopper.join();
  EXPECT_FALSE(ran);
  EXPECT_FALSE(thread.Invoke([&] { ran = true; }));
  EXPECT_FALSE(thread.Post([&] { ran = true; }));
  EXPECT_FALSE(ran);
}

// Each thread, inside a call from the other, calls back: both keep serving while they wait.
TEST(ThreadTest, TwoThreadsSendingToEachOtherDoNotDeadlock) {
  Thread a;
  Thread b;
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  constexpr int kRounds = 2000;
  std::atomic<int> calls{0};
  auto ping_pong = [&calls](Thread& self, Thread& other) {
    for (int i = 0; i < kRounds; ++i) {
      other.Invoke([&] { self.Invoke([&] { ++calls; }); });
    }
  };
  std::promise<void> a_done;
  std::promise<void> b_done;
  ASSERT_TRUE(a.Post([&] {
    ping_pong(a, b);
    a_done.set_value();
  }));
  ASSERT_TRUE(b.Post([&] {
    ping_pong(b, a);
    b_done.set_value();
  }));
  a_done.get_future().wait();
  b_done.get_future().wait();
  EXPECT_EQ(calls, 2 * kRounds);
}

// A thread stopped from one of its own tasks ends when that task returns; nothing waits on it.
TEST(ThreadTest, StopFromItsOwnTaskDoesNotHang) {
  auto thread = std::make_unique<Thread>();
  ASSERT_TRUE(thread->Start());
  std::promise<void> done;
  ASSERT_TRUE(thread->Post([&] {
    thread.reset();
    done.set_value();
  }));
  done.get_future().wait();
  EXPECT_EQ(thread, nullptr);
}

TEST(ThreadTest, SendDeliversTheMessageOnTheThread) {
  struct Data : talk_base::MessageData {
    int value = 0;
  };
  struct Handler : talk_base::MessageHandler {
    Thread* expected = nullptr;
    bool on_thread = false;
    uint32_t id = 0;
    void OnMessage(talk_base::Message* msg) override {
      on_thread = expected->IsCurrent();
      id = msg->message_id;
      static_cast<Data*>(msg->pdata)->value = 42;
    }
  };
  Thread thread;
  ASSERT_TRUE(thread.Start());
  Handler handler;
  handler.expected = &thread;
  Data data;
  ASSERT_TRUE(thread.Send(&handler, 4, &data));
  EXPECT_TRUE(handler.on_thread);
  EXPECT_EQ(handler.id, 4u);
  EXPECT_EQ(data.value, 42);
}

}  // namespace
