// Child controls of a dialog: push buttons, check boxes, edit fields, static texts, list boxes
// and link controls, each a Qt widget behind a CWnd. UI thread only.
#pragma once

#include <QString>
#include <string>
#include <vector>

#include "platform/afx/wnd.h"

namespace afx {

// One control as a dialog template describes it, positions already in pixels.
struct ControlLayout {
  enum class Kind { kButton, kCheckBox, kEdit, kStatic, kListBox, kLink };
  Kind kind = Kind::kStatic;
  int id = 0;
  CString text;
  CString linkUrl;  // a link control's address
  QRect geometry;
  DWORD style = 0;
};

QString ToQString(const CString& text);
CString FromQString(const QString& text);

class ControlWnd : public CWnd {
 public:
  // Creates the control's widget as a child of parent.
  ControlWnd(const ControlLayout& layout, QWidget* parent);

  ControlLayout::Kind Kind() const { return m_kind; }
  void SetText(const CString& text);
  CString Text() const;
  UINT CheckState() const;
  // The strings of a list box as they were added (the list shows them without control
  // characters).
  const std::vector<CString>& ListStrings() const { return m_listStrings; }
  WCHAR PasswordChar() const { return m_passwordChar; }

 protected:
  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  QWidget* CreateWidget(const ControlLayout& layout, QWidget* parent);
  void ApplyPasswordChar(WCHAR passwordChar);

  ControlLayout::Kind m_kind;
  WCHAR m_passwordChar = 0;
  std::vector<CString> m_listStrings;
  CString m_staticText;  // a static text's text as set, carriage returns included
};

}  // namespace afx
