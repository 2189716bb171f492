#include "platform/afx/dialog.h"

#include <QDialog>
#include <QEventLoop>
#include <QKeyEvent>
#include <QPushButton>

#include "platform/afx/dialog_layout.h"
#include "platform/afx/ui_thread.h"
#include "platform/afx/win_app.h"
#include "platform/win32/window_styles.h"

namespace {

LRESULT Dispatch(CWnd* window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
  return afx_WindowAccess::Dispatch(window, message, wParam, lParam);
}

// The dialog's Qt window: turns keys, the close box, clicks and painting into the messages a
// dialog gets, so that Enter, Escape and the close box reach OnOK and OnCancel.
class DialogWidget : public QDialog {
 public:
  DialogWidget(CDialog* owner, QWidget* parent) : QDialog(parent), m_owner(owner) {}

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    switch (event->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
        // A focused push button takes Enter itself; otherwise the dialog's OK command runs.
        if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
          button->click();
        } else {
          Dispatch(m_owner, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED));
        }
        return;
      case Qt::Key_Escape:
        Dispatch(m_owner, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED));
        return;
      default:
        QDialog::keyPressEvent(event);
    }
  }
  void closeEvent(QCloseEvent* event) override {
    event->ignore();
    Dispatch(m_owner, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED));
  }
  void paintEvent(QPaintEvent* event) override {
    if (afx::FindEntry(m_owner->GetMessageMap(), WM_PAINT, 0) != nullptr) {
      Dispatch(m_owner, WM_PAINT);
    } else {
      QDialog::paintEvent(event);
    }
  }

 private:
  CDialog* m_owner;
};

}  // namespace

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_COMMAND(IDOK, &CDialog::OnOK)
ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(UINT templateId, CWnd* parent) : m_templateId(templateId), m_parent(parent) {}

CDialog::~CDialog() = default;

bool CDialog::CreateFromTemplate(CWnd* parent) {
  std::optional<afx::DialogLayout> layout = afx::LoadDialogLayout(m_templateId);
  if (!layout) {
    return false;
  }
  QWidget* parentWidget = parent ? parent->GetSafeHwnd() : nullptr;
  auto* widget = new DialogWidget(this, parentWidget);
  Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  if (layout->style & WS_SYSMENU) {
    flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  }
  widget->setWindowFlags(flags);
  widget->setWindowTitle(afx::ToQString(layout->caption));
  widget->setFont(layout->font);
  widget->setFixedSize(layout->size);
  Attach(widget, 0);
  for (const afx::ControlLayout& control : layout->controls) {
    auto child = std::make_unique<afx::ControlWnd>(control, widget);
    int id = control.id;
    if (control.kind == afx::ControlLayout::Kind::kButton ||
        control.kind == afx::ControlLayout::Kind::kCheckBox) {
      auto* button = qobject_cast<QAbstractButton*>(child->GetSafeHwnd());
      QObject::connect(button, &QAbstractButton::clicked, widget, [this, id] {
        Dispatch(this, WM_COMMAND, MAKEWPARAM(static_cast<UINT>(id), BN_CLICKED));
      });
    }
    AddChild(std::move(child));
  }
  m_templateVisible = (layout->style & WS_VISIBLE) != 0;
  return true;
}

INT_PTR CDialog::DoModal() {
  AFX_ASSERT_UI_THREAD();
  if (!CreateFromTemplate(m_parent)) {
    return -1;
  }
  m_modal = true;
  m_ended = false;
  OnInitDialog();
  if (!m_ended) {
    m_loop = std::make_unique<QEventLoop>();
    GetSafeHwnd()->show();
    m_loop->exec();
    m_loop.reset();
  }
  DestroyWindow();
  m_modal = false;
  return m_result;
}

BOOL CDialog::Create(UINT templateId, CWnd* parent) {
  AFX_ASSERT_UI_THREAD();
  m_templateId = templateId;
  m_parent = parent;
  if (!CreateFromTemplate(parent)) {
    return FALSE;
  }
  OnInitDialog();
  if (m_templateVisible) {
    GetSafeHwnd()->show();
  }
  return TRUE;
}

void CDialog::EndDialog(int result) {
  m_result = result;
  if (!m_modal) {
    ShowWindow(SW_HIDE);
    return;
  }
  m_ended = true;
  if (m_loop) {
    m_loop->exit(result);
  }
}

BOOL CDialog::OnInitDialog() {
  return TRUE;
}

void CDialog::OnOK() {
  EndDialog(IDOK);
}

void CDialog::OnCancel() {
  EndDialog(IDCANCEL);
}

LRESULT CDialog::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  return CWnd::DefWindowProc(message, wParam, lParam);
}

void CDialog::OnWindowDestroyed() {
  if (m_loop) {
    m_loop->exit(m_result);
  }
  CWinApp* app = AfxGetApp();
  CWnd* self = this;
  if (app != nullptr) {
    app->m_pMainWnd.compare_exchange_strong(self, nullptr);
  }
}
