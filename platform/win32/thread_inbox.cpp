#include "platform/win32/thread_inbox.h"

namespace win32 {

std::shared_ptr<Inbox> Inbox::Current() {
  thread_local std::shared_ptr<Inbox> inbox(new Inbox(std::this_thread::get_id()));
  return inbox;
}

bool Inbox::Post(Task task, Task cancel) {
  Waker waker;
  {
    std::lock_guard lock(m_mutex);
    if (m_closed) {
      return false;
    }
    m_queue.push_back(Entry{std::move(task), std::move(cancel)});
    waker = m_waker;
    // Woken under the lock: once it is released the owner may run the task and drop the inbox.
    m_wake.notify_all();
  }
  if (waker) {
    waker();
  }
  return true;
}

int Inbox::ServeAll() {
  int served = 0;
  for (;;) {
    Entry entry;
    {
      std::lock_guard lock(m_mutex);
      if (m_queue.empty()) {
        return served;
      }
      entry = std::move(m_queue.front());
      m_queue.pop_front();
    }
    entry.run();
    ++served;
  }
}

void Inbox::ServeUntil(const std::function<bool()>& done) {
  std::unique_lock lock(m_mutex);
  while (!done()) {
    if (m_queue.empty()) {
      m_wake.wait(lock);
      continue;
    }
    Entry entry = std::move(m_queue.front());
    m_queue.pop_front();
    lock.unlock();
    entry.run();
    lock.lock();
  }
}

void Inbox::Notify() {
  // Under the lock: ordered after a waiter's check of its condition, and before it can leave.
  std::lock_guard lock(m_mutex);
  m_wake.notify_all();
}

void Inbox::Close() {
  std::deque<Entry> dropped;
  {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    dropped.swap(m_queue);
  }
  for (Entry& entry : dropped) {
    if (entry.cancel) {
      entry.cancel();
    }
  }
  m_wake.notify_all();
}

void Inbox::Reopen() {
  std::lock_guard lock(m_mutex);
  m_closed = false;
}

void Inbox::SetWaker(Waker waker) {
  std::lock_guard lock(m_mutex);
  m_waker = std::move(waker);
}

bool SendSync(Inbox& target, const std::function<void()>& task) {
  if (target.IsOwnerThread()) {
    task();
    return true;
  }
  struct Completion {
    std::atomic<bool> done{false};
    bool ran = false;
  };
  auto completion = std::make_shared<Completion>();
  std::shared_ptr<Inbox> self = Inbox::Current();
  auto finish = [completion, self](bool ran) {
    completion->ran = ran;
    completion->done.store(true, std::memory_order_release);
    self->Notify();
  };
  bool queued = target.Post(
      [&task, finish] {
        task();
        finish(true);
      },
      [finish] { finish(false); });
  if (!queued) {
    return false;
  }
  self->ServeUntil([&] { return completion->done.load(std::memory_order_acquire); });
  return completion->ran;
}

}  // namespace win32
