// The dialog's commands beside the test: About, Show password and Show Log. UI thread only.

#include "about/kestrel_about_box.h"
#include "dialog/kestrel_dlg.h"
#include "platform/afx/ui_thread.h"
#include "platform/win32/shell_execute.h"
#include "probe/log_file.h"
#include "res/resource.h"

void CKestrelDlg::OnAbout() {
  AFX_ASSERT_UI_THREAD();
  // One box at a time: the next About replaces the box, shown or hidden.
  delete m_aboutBox;
  m_aboutBox = new KestrelAboutBox();
  if (m_aboutBox->Create(IDD_ABOUTBOX, this)) {
    m_aboutBox->ShowWindow(SW_SHOW);
  }
}

void CKestrelDlg::OnShowPassword() {
  CWnd* field = GetDlgItem(IDC_TURN_PASSWORD);
  if (field == nullptr) {
    return;
  }
  if (m_passwordChar == 0) {
    m_passwordChar = static_cast<WCHAR>(field->SendMessage(EM_GETPASSWORDCHAR, 0, 0));
  }
  WPARAM passwordChar = IsDlgButtonChecked(IDC_SHOW_PASSWORD) ? 0 : m_passwordChar;
  field->SendMessage(EM_SETPASSWORDCHAR, passwordChar, 0);
  CString text;
  GetDlgItemText(IDC_TURN_PASSWORD, text);
  SetDlgItemText(IDC_TURN_PASSWORD, text);
  field->SetFocus();
  field->SendMessage(EM_SETSEL, static_cast<WPARAM>(text.GetLength()), text.GetLength());
  field->SendMessage(EM_SCROLLCARET, 0, 0);
}

void CKestrelDlg::OnShowLog() {
  AFX_ASSERT_UI_THREAD();
  CloseLog();
  ShellExecuteW(GetSafeHwnd(), u"edit", m_logPath, nullptr, nullptr, SW_SHOWNORMAL);
}
