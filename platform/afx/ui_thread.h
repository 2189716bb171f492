// The UI thread: the Qt GUI thread. Other threads reach windows only through its inbox.
#pragma once

#include <cassert>
#include <functional>
#include <memory>

#include "platform/win32/thread_inbox.h"

namespace afx {

// Makes the calling thread the UI thread: its inbox is served by the Qt event loop from now on.
// Call once, after the QApplication exists.
void InitUiThread();
// Closes the UI thread's inbox: later sends from other threads return at once without running.
void ShutdownUiThread();
bool IsUiThread();
// Runs task on the UI thread and waits for it (at once when called there). False when the UI
// thread no longer serves requests.
bool RunOnUiThread(const std::function<void()>& task);

}  // namespace afx

// Thread affinity checks (on in debug and sanitizer builds).
#define AFX_ASSERT_UI_THREAD() assert(afx::IsUiThread())
#define AFX_ASSERT_NOT_UI_THREAD() assert(!afx::IsUiThread())
