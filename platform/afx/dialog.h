// Dialogs built from a dialog template of the program's resources, modal (DoModal) or
// modeless (Create). UI thread only, except what CWnd lets other threads do.
#pragma once

#include <memory>

#include "platform/afx/wnd.h"

class QDialog;
class QEventLoop;

class CDialog : public CWnd {
 public:
  explicit CDialog(UINT templateId, CWnd* parent = nullptr);
  ~CDialog() override;

  // Creates the window, runs OnInitDialog, shows it and runs a modal loop until EndDialog.
  // Returns the EndDialog result, or -1 when the window could not be created.
  virtual INT_PTR DoModal();
  // Creates the window modeless (shown only when its template says WS_VISIBLE).
  virtual BOOL Create(UINT templateId, CWnd* parent = nullptr);
  // Ends a modal run with result; hides a modeless dialog.
  void EndDialog(int result);

  virtual BOOL OnInitDialog();
  // IDOK and IDCANCEL: Enter, Escape and the close box.
  virtual void OnOK();
  virtual void OnCancel();

  DECLARE_MESSAGE_MAP()

 protected:
  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  void OnWindowDestroyed() override;

 private:
  bool CreateFromTemplate(CWnd* parent);

  UINT m_templateId;
  CWnd* m_parent;
  bool m_modal = false;
  bool m_ended = false;
  bool m_templateVisible = false;
  std::unique_ptr<QEventLoop> m_loop;
  int m_result = 0;
};

// The dialog class with the extended frame; it adds nothing here.
class CDialogEx : public CDialog {
 public:
  using CDialog::CDialog;
};
