// CWnd: a window of the framework, backed by a Qt widget.
//
// Thread affinity: a window is created, used and destroyed on the UI thread. Other threads may
// call SendMessage, SetDlgItemText, GetDlgItem and the control operations: each such call runs on
// the UI thread while the caller waits (see ui_thread.h), and does nothing (returning 0) when the
// window no longer exists.
#pragma once

#include <QPointer>
#include <QWidget>
#include <map>
#include <memory>

#include "platform/afx/cstring.h"
#include "platform/afx/gdi.h"
#include "platform/afx/message_map.h"

using HWND = QWidget*;

constexpr int SW_HIDE = 0;
constexpr int SW_SHOW = 5;

class CWnd {
 public:
  CWnd() = default;
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;
  virtual ~CWnd();

  HWND GetSafeHwnd() const { return m_widget.data(); }
  int GetDlgCtrlID() const { return m_id; }

  // Runs the handler of message; from another thread through the UI thread, waiting for it.
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  LRESULT SendDlgItemMessage(int id, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

  // Child controls by id; nullptr when the window has no such control (or no window).
  CWnd* GetDlgItem(int id) const;
  void SetDlgItemText(int id, const WCHAR* text);
  int GetDlgItemText(int id, CString& text) const;
  UINT IsDlgButtonChecked(int id) const;

  void SetWindowText(const WCHAR* text);
  void GetWindowText(CString& text) const;
  BOOL EnableWindow(BOOL enable = TRUE);
  BOOL IsWindowEnabled() const;
  CWnd* SetFocus();
  BOOL ShowWindow(int command);
  BOOL IsWindowVisible() const;
  BOOL IsIconic() const;
  void GetClientRect(RECT* rect) const;
  HICON SetIcon(HICON icon, BOOL bigIcon);
  BOOL DestroyWindow();

  // The message handlers of this window class, chained to its bases.
  virtual const afx::MessageMap* GetMessageMap() const { return GetThisMessageMap(); }
  static const afx::MessageMap* GetThisMessageMap();

 protected:
  // Dispatches a message on the UI thread: the message map first, then DefWindowProc.
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // What a window does with a message nobody handles.
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);

  // Takes the widget as this window's window (nullptr detaches).
  void Attach(QWidget* widget, int id);
  void AddChild(std::unique_ptr<CWnd> child);
  // Called on the UI thread once the window is gone.
  virtual void OnWindowDestroyed() {}

  friend class afx_WindowAccess;

 private:
  template <typename F>
  auto OnUi(F&& body, decltype(body()) fallback) const -> decltype(body());

  QPointer<QWidget> m_widget;
  int m_id = 0;
  HICON m_icons[2] = {nullptr, nullptr};
  std::map<int, std::unique_ptr<CWnd>> m_children;
};

// Gives the framework's widgets access to a window's dispatch.
class afx_WindowAccess {
 public:
  static LRESULT Dispatch(CWnd* window, UINT message, WPARAM wParam, LPARAM lParam) {
    return window->WindowProc(message, wParam, lParam);
  }
};
