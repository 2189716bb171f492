// The kit's threads. Each one owns an inbox (win32::Inbox) and serves it until it is stopped;
// synchronous calls go through win32::SendSync, so a thread that waits for another keeps serving
// its own inbox and two threads that call each other never deadlock.
//
// Thread affinity: Start and Stop on one thread at a time (Stop may run on the thread itself: it
// then ends once the running task returns, without waiting); Post, Invoke, Send and IsCurrent
// from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace talk_base {

// The data that a message to one of the kit's threads carries.
class MessageData {
 public:
  virtual ~MessageData() = default;
};

class MessageHandler;

struct Message {
  MessageHandler* phandler = nullptr;
  uint32_t message_id = 0;
  MessageData* pdata = nullptr;  // borrowed
};

// Receives the numbered messages sent to it; runs on the thread the message was sent to.
class MessageHandler {
 public:
  virtual void OnMessage(Message* msg) = 0;

 protected:
  virtual ~MessageHandler() = default;
};

class Thread {
 public:
  explicit Thread(std::string name = {});
  ~Thread();  // Stop()
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts the thread; returns once its inbox accepts tasks. False when it is already started or
  // the system cannot start a thread.
  bool Start();
  // Closes the inbox (queued tasks are dropped, waiting senders return false) and waits for the
  // thread to end, serving the caller's own inbox meanwhile. Idempotent.
  void Stop();

  bool IsCurrent() const;
  const std::string& name() const { return m_name; }

  // Queues a task; false (task dropped) when the thread is not running.
  bool Post(std::function<void()> task);
  // Runs task on this thread and returns after it ran: at once on the caller's stack when called
  // on this thread. Returns false without running it when the thread is not running or stops
  // before it gets to it.
  bool Invoke(const std::function<void()>& task);
  // The message form of Invoke: handler->OnMessage with id and data, on this thread.
  bool Send(MessageHandler* handler, uint32_t id = 0, MessageData* data = nullptr);

  // The kit thread that runs the caller; null on any other thread.
  static Thread* Current();

 private:
  struct State;

  const std::string m_name;
  std::shared_ptr<State> m_state;  // set by Start, then kept for the object's life
  std::thread m_thread;
  std::atomic<bool> m_stopping{false};
};

}  // namespace talk_base
