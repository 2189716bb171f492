#include "platform/afx/wnd.h"

#include <QWidget>
#include <mutex>
#include <unordered_set>

#include "platform/afx/controls.h"
#include "platform/afx/ui_thread.h"

namespace {

// Windows that have a widget, so that other threads can tell at once that a window is gone
// without waiting for the UI thread.
std::mutex g_liveMutex;
std::unordered_set<const CWnd*> g_live;

void SetLive(const CWnd* window, bool live) {
  std::lock_guard lock(g_liveMutex);
  if (live) {
    g_live.insert(window);
  } else {
    g_live.erase(window);
  }
}

bool IsLive(const CWnd* window) {
  std::lock_guard lock(g_liveMutex);
  return g_live.count(window) != 0;
}

}  // namespace

const afx::MessageMap* CWnd::GetThisMessageMap() {
  static const afx::MessageMap map{nullptr, {}};
  return &map;
}

CWnd::~CWnd() {
  SetLive(this, false);
  m_children.clear();
  if (m_widget) {
    delete m_widget.data();
  }
}

template <typename F>
auto CWnd::OnUi(F&& body, decltype(body()) fallback) const -> decltype(body()) {
  using Result = decltype(body());
  if (afx::IsUiThread()) {
    return m_widget ? body() : fallback;
  }
  Result result = fallback;
  if (!IsLive(this)) {
    return result;
  }
  afx::RunOnUiThread([&] {
    if (m_widget) {
      result = body();
    }
  });
  return result;
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return OnUi([&] { return WindowProc(message, wParam, lParam); }, LRESULT{0});
}

LRESULT CWnd::SendDlgItemMessage(int id, UINT message, WPARAM wParam, LPARAM lParam) {
  return OnUi(
      [&]() -> LRESULT {
        CWnd* child = GetDlgItem(id);
        return child ? child->SendMessage(message, wParam, lParam) : 0;
      },
      LRESULT{0});
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  const afx::MessageEntry* entry = afx::FindEntry(GetMessageMap(), message, wParam);
  if (entry != nullptr) {
    return entry->handler(this, wParam, lParam);
  }
  return DefWindowProc(message, wParam, lParam);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_SETICON) {
    return reinterpret_cast<LRESULT>(SetIcon(reinterpret_cast<HICON>(lParam), wParam == ICON_BIG));
  }
  return 0;
}

CWnd* CWnd::GetDlgItem(int id) const {
  auto it = m_children.find(id);
  return it == m_children.end() ? nullptr : it->second.get();
}

void CWnd::SetDlgItemText(int id, const WCHAR* text) {
  CString copy(text);
  OnUi(
      [&] {
        if (CWnd* child = GetDlgItem(id)) {
          child->SetWindowText(copy);
        }
        return 0;
      },
      0);
}

int CWnd::GetDlgItemText(int id, CString& text) const {
  text.Empty();
  return OnUi(
      [&] {
        if (CWnd* child = GetDlgItem(id)) {
          child->GetWindowText(text);
        }
        return text.GetLength();
      },
      0);
}

UINT CWnd::IsDlgButtonChecked(int id) const {
  return OnUi(
      [&]() -> UINT {
        auto* control = dynamic_cast<afx::ControlWnd*>(GetDlgItem(id));
        return control ? control->CheckState() : 0u;
      },
      0u);
}

void CWnd::SetWindowText(const WCHAR* text) {
  CString copy(text);
  OnUi(
      [&] {
        if (auto* control = dynamic_cast<afx::ControlWnd*>(this)) {
          control->SetText(copy);
        } else {
          m_widget->setWindowTitle(QString::fromUtf16(copy.GetString(), copy.GetLength()));
        }
        return 0;
      },
      0);
}

void CWnd::GetWindowText(CString& text) const {
  text.Empty();
  OnUi(
      [&] {
        if (auto* control = dynamic_cast<const afx::ControlWnd*>(this)) {
          text = control->Text();
        } else {
          QString title = m_widget->windowTitle();
          text = CString(std::u16string(reinterpret_cast<const char16_t*>(title.utf16()),
                                        static_cast<size_t>(title.size())));
        }
        return 0;
      },
      0);
}

BOOL CWnd::EnableWindow(BOOL enable) {
  // Returns whether the window was disabled before, as Windows does.
  return OnUi(
      [&]() -> BOOL {
        BOOL wasDisabled = !m_widget->isEnabled();
        m_widget->setEnabled(enable != FALSE);
        return wasDisabled;
      },
      FALSE);
}

BOOL CWnd::IsWindowEnabled() const {
  return OnUi([&]() -> BOOL { return m_widget->isEnabled(); }, FALSE);
}

CWnd* CWnd::SetFocus() {
  return OnUi(
      [&]() -> CWnd* {
        m_widget->setFocus(Qt::OtherFocusReason);
        return nullptr;
      },
      static_cast<CWnd*>(nullptr));
}

BOOL CWnd::ShowWindow(int command) {
  return OnUi(
      [&]() -> BOOL {
        BOOL wasVisible = m_widget->isVisible();
        if (command == SW_HIDE) {
          m_widget->hide();
        } else {
          m_widget->show();
          m_widget->raise();
        }
        return wasVisible;
      },
      FALSE);
}

BOOL CWnd::IsWindowVisible() const {
  return OnUi([&]() -> BOOL { return m_widget->isVisible(); }, FALSE);
}

BOOL CWnd::IsIconic() const {
  return OnUi([&]() -> BOOL { return m_widget->isMinimized(); }, FALSE);
}

void CWnd::GetClientRect(RECT* rect) const {
  *rect = RECT{};
  OnUi(
      [&] {
        *rect = RECT{0, 0, m_widget->width(), m_widget->height()};
        return 0;
      },
      0);
}

HICON CWnd::SetIcon(HICON icon, BOOL bigIcon) {
  return OnUi(
      [&]() -> HICON {
        HICON previous = m_icons[bigIcon ? 1 : 0];
        m_icons[bigIcon ? 1 : 0] = icon;
        if (icon != nullptr) {
          m_widget->setWindowIcon(icon->icon);
        }
        return previous;
      },
      static_cast<HICON>(nullptr));
}

BOOL CWnd::DestroyWindow() {
  return OnUi(
      [&]() -> BOOL {
        QWidget* widget = m_widget.data();
        m_widget.clear();
        SetLive(this, false);
        for (auto& [id, child] : m_children) {
          child->Attach(nullptr, id);
        }
        delete widget;
        OnWindowDestroyed();
        return TRUE;
      },
      FALSE);
}

void CWnd::Attach(QWidget* widget, int id) {
  m_widget = widget;
  m_id = id;
  SetLive(this, widget != nullptr);
}

void CWnd::AddChild(std::unique_ptr<CWnd> child) {
  int id = child->GetDlgCtrlID();
  m_children[id] = std::move(child);
}
