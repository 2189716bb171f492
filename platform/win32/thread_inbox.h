// Inboxes: the one mechanism for synchronous calls between threads.
//
// Every thread that other threads call synchronously owns an inbox. SendSync() queues a task in
// the target thread's inbox and waits until it has run; while it waits, the calling thread keeps
// serving its own inbox. So the UI thread can wait for the kit's signaling thread while that
// thread sets control texts through the UI thread, and neither blocks the other.
//
// Thread affinity: an Inbox is served only by its owner thread (the one that called Current()
// first); Post() and Notify() may be called from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace win32 {

class Inbox {
 public:
  using Task = std::function<void()>;
  using Waker = std::function<void()>;

  // The calling thread's inbox, made on first use.
  static std::shared_ptr<Inbox> Current();

  // Queues a task for the owner thread. Returns false (the task is dropped unrun) once the inbox
  // is closed. cancel, when given, runs instead of the task if the inbox closes before serving it.
  bool Post(Task task, Task cancel = {});
  // Runs the queued tasks on the owner thread; returns how many ran.
  int ServeAll();
  // Serves the inbox on the owner thread until done() holds, sleeping while nothing is queued.
  void ServeUntil(const std::function<bool()>& done);
  // Wakes the owner thread if it is sleeping in ServeUntil (its condition may have changed).
  void Notify();
  // Refuses further tasks and cancels those still queued. Idempotent; any thread.
  void Close();
  // Accepts tasks again after Close (a new UI session in the same thread, as in tests).
  void Reopen();
  bool IsOwnerThread() const { return std::this_thread::get_id() == m_owner; }

  // Called after a Post when the owner runs an event loop of its own (the UI thread's Qt loop),
  // so that the loop serves the inbox; runs on the posting thread.
  void SetWaker(Waker waker);

 private:
  struct Entry {
    Task run;
    Task cancel;
  };
  explicit Inbox(std::thread::id owner) : m_owner(owner) {}

  const std::thread::id m_owner;
  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<Entry> m_queue;
  Waker m_waker;
  bool m_closed = false;
};

// Runs task on the owner thread of target and returns after it ran; runs it at once when the
// caller is that thread. While waiting the caller serves its own inbox. Returns false without
// running the task when target is closed or closes before it gets to the task.
bool SendSync(Inbox& target, const std::function<void()>& task);

}  // namespace win32
