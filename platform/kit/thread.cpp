#include "platform/kit/thread.h"

#include <atomic>
#include <cassert>
#include <future>
#include <mutex>
#include <system_error>
#include <utility>

#include "platform/win32/thread_inbox.h"

namespace talk_base {
namespace {

thread_local Thread* t_current = nullptr;

}  // namespace

// Shared by the Thread object and its running thread, so that a thread stopped from its own stack
// (and then detached) never touches a destroyed Thread.
struct Thread::State {
  std::shared_ptr<win32::Inbox> inbox;  // set before Start returns, never changed
  std::atomic<bool> stop{false};
  std::atomic<bool> exited{false};
  std::mutex mutex;
  std::shared_ptr<win32::Inbox> joiner;  // guarded by mutex: the inbox of the thread in Stop
};

Thread::Thread(std::string name) : m_name(std::move(name)) {}

Thread::~Thread() {
  Stop();
}

bool Thread::Start() {
  if (m_state) {
    return false;
  }
  auto state = std::make_shared<State>();
  std::promise<std::shared_ptr<win32::Inbox>> ready;
  std::future<std::shared_ptr<win32::Inbox>> inbox = ready.get_future();
  try {
    m_thread = std::thread([this, state, ready = std::move(ready)]() mutable {
      t_current = this;
      ready.set_value(win32::Inbox::Current());
      win32::Inbox::Current()->ServeUntil([&state] { return state->stop.load(); });
      t_current = nullptr;
      std::shared_ptr<win32::Inbox> joiner;
      {
        std::lock_guard lock(state->mutex);
        state->exited = true;
        joiner = state->joiner;
      }
      if (joiner) {
        joiner->Notify();
      }
    });
  } catch (const std::system_error&) {
    return false;
  }
  state->inbox = inbox.get();
  m_state = std::move(state);
  return true;
}

void Thread::Stop() {
  if (!m_state || m_stopping.exchange(true)) {
    return;
  }
  m_state->stop = true;
  m_state->inbox->Close();
  if (IsCurrent()) {
    // Stopped from one of its own tasks: the loop ends when that task returns.
    t_current = nullptr;
    m_thread.detach();
    return;
  }
  std::shared_ptr<win32::Inbox> self = win32::Inbox::Current();
  {
    std::lock_guard lock(m_state->mutex);
    m_state->joiner = self;
  }
  self->ServeUntil([this] { return m_state->exited.load(); });
  m_thread.join();
}

bool Thread::IsCurrent() const {
  return t_current == this;
}

bool Thread::Post(std::function<void()> task) {
  if (!m_state) {
    return false;
  }
  // The copy keeps the inbox alive through Post even if the task ends the thread at once.
  std::shared_ptr<win32::Inbox> inbox = m_state->inbox;
  return inbox->Post(std::move(task));
}

bool Thread::Invoke(const std::function<void()>& task) {
  if (IsCurrent()) {
    if (m_state->stop.load()) {
      return false;
    }
    task();
    return true;
  }
  if (!m_state) {
    return false;
  }
  std::shared_ptr<win32::Inbox> inbox = m_state->inbox;
  return win32::SendSync(*inbox, task);
}

bool Thread::Send(MessageHandler* handler, uint32_t id, MessageData* data) {
  return Invoke([&] {
    Message msg{handler, id, data};
    handler->OnMessage(&msg);
  });
}

Thread* Thread::Current() {
  return t_current;
}

}  // namespace talk_base
