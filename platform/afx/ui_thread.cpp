#include "platform/afx/ui_thread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <mutex>

namespace afx {
namespace {

std::mutex g_mutex;
std::shared_ptr<win32::Inbox> g_uiInbox;  // guarded by g_mutex

std::shared_ptr<win32::Inbox> UiInbox() {
  std::lock_guard lock(g_mutex);
  return g_uiInbox;
}

}  // namespace

void InitUiThread() {
  std::shared_ptr<win32::Inbox> inbox = win32::Inbox::Current();
  inbox->Reopen();
  std::weak_ptr<win32::Inbox> weak = inbox;
  // A post from another thread queues a Qt event, so the loop serves the inbox even while it is
  // not waiting on it (a modal loop, a paint, anything).
  inbox->SetWaker([weak] {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
      return;
    }
    QMetaObject::invokeMethod(
        app,
        [weak] {
          if (auto target = weak.lock()) {
            target->ServeAll();
          }
        },
        Qt::QueuedConnection);
  });
  std::lock_guard lock(g_mutex);
  g_uiInbox = std::move(inbox);
}

void ShutdownUiThread() {
  std::shared_ptr<win32::Inbox> inbox;
  {
    std::lock_guard lock(g_mutex);
    inbox.swap(g_uiInbox);
  }
  if (inbox) {
    inbox->SetWaker({});
    inbox->Close();
  }
}

bool IsUiThread() {
  std::shared_ptr<win32::Inbox> inbox = UiInbox();
  return inbox && inbox->IsOwnerThread();
}

bool RunOnUiThread(const std::function<void()>& task) {
  std::shared_ptr<win32::Inbox> inbox = UiInbox();
  if (!inbox) {
    return false;
  }
  return win32::SendSync(*inbox, task);
}

}  // namespace afx
