// The main dialog's window as its template describes it: every control in template (tab)
// order, at its position and size, with its kind, text and style.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <cmath>

#include "platform/afx/controls.h"
#include "platform/afx/dialog.h"
#include "res/resource.h"
#include "tests/dialog/app_harness.h"

namespace {

struct Expected {
  int id;
  const char* kind;  // Qt class name
  std::u16string text;
  int x, y, cx, cy;  // dialog units
  bool tabStop;
};

const Expected kControls[] = {
    {1000, "QPushButton", u"Start test", 252, 18, 134, 50, true},
    {1001, "QLineEdit", u"", 80, 19, 157, 14, true},
    {1002, "QLabel", u"(enter e.g. example.com:3478)", 80, 34, 98, 8, false},
    {1004, "QLabel", u"", 46, 221, 340, 15, false},
    {1003, "QLineEdit", u"", 80, 48, 157, 14, true},
    {1005, "QLabel", u"(optional, enter e.g. example.com:3478)", 80, 63, 131, 8, false},
    {1006, "QLabel", u"Status:", 18, 222, 28, 8, false},
    {1007, "QLabel", u"STUN server:", 21, 21, 44, 8, false},
    {1008, "QLabel", u"TURN server:", 21, 49, 49, 8, false},
    {1009, "QLineEdit", u"", 80, 77, 157, 14, true},
    {1010, "QLineEdit", u"", 80, 106, 157, 14, true},
    {1011, "QLabel", u"TURN username:", 21, 78, 57, 8, false},
    {1012, "QLabel", u"TURN password:", 21, 107, 57, 8, false},
    {1013, "QLabel", u"(optional)", 80, 91, 42, 8, false},
    {1014, "QLabel", u"(optional)", 80, 120, 42, 8, false},
    {1015, "QListWidget", u"", 16, 135, 370, 72, true},
    {1017, "QPushButton", u"About", 336, 248, 50, 14, true},
    {1023, "QCheckBox", u"Show password", 249, 108, 65, 10, true},
    {1018, "QPushButton", u"Show Log", 286, 248, 50, 14, true},
};

class TemplateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    harness::InitGuiOnce();
    ASSERT_TRUE(m_dialog.Create(IDD_KESTREL_DIALOG));
  }
  void TearDown() override { m_dialog.DestroyWindow(); }
  CDialog m_dialog{IDD_KESTREL_DIALOG};
};

TEST_F(TemplateTest, ControlsStandWhereTheTemplateSays) {
  QWidget* window = m_dialog.GetSafeHwnd();
  // Dialog units from the dialog font: a quarter of the average letter width (rounded to whole
  // pixels, as Windows does), an eighth of the line height.
  QFontMetrics metrics(window->font());
  double unitX = std::lround(metrics.horizontalAdvance(
                                 "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") /
                             52.0) /
                 4.0;
  double unitY = metrics.height() / 8.0;
  EXPECT_NEAR(window->width(), 400 * unitX, 2);
  EXPECT_NEAR(window->height(), 269 * unitY, 2);
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Kestrel "));
  for (const Expected& c : kControls) {
    SCOPED_TRACE(c.id);
    CWnd* control = m_dialog.GetDlgItem(c.id);
    ASSERT_NE(control, nullptr);
    QWidget* widget = control->GetSafeHwnd();
    EXPECT_STREQ(widget->metaObject()->className(), c.kind);
    CString text;
    control->GetWindowText(text);
    EXPECT_EQ(text.str(), c.text);
    EXPECT_NEAR(widget->x(), c.x * unitX, 1.5);
    EXPECT_NEAR(widget->y(), c.y * unitY, 1.5);
    EXPECT_NEAR(widget->width(), c.cx * unitX, 1.5);
    EXPECT_NEAR(widget->height(), c.cy * unitY, 1.5);
    EXPECT_EQ(widget->focusPolicy() == Qt::StrongFocus, c.tabStop);
  }
  auto* password = qobject_cast<QLineEdit*>(m_dialog.GetDlgItem(1010)->GetSafeHwnd());
  EXPECT_EQ(password->echoMode(), QLineEdit::Password);
  auto* list = qobject_cast<QListWidget*>(m_dialog.GetDlgItem(1015)->GetSafeHwnd());
  EXPECT_EQ(list->selectionMode(), QAbstractItemView::NoSelection);
  EXPECT_FALSE(qobject_cast<QPushButton*>(m_dialog.GetDlgItem(1000)->GetSafeHwnd())->isDefault());
}

TEST_F(TemplateTest, TabOrderIsTemplateOrder) {
  QWidget* window = m_dialog.GetSafeHwnd();
  std::vector<int> tabbed;
  for (const Expected& c : kControls) {
    if (c.tabStop) {
      tabbed.push_back(c.id);
    }
  }
  QWidget* widget = m_dialog.GetDlgItem(tabbed.front())->GetSafeHwnd();
  for (size_t i = 1; i < tabbed.size(); ++i) {
    QWidget* next = widget->nextInFocusChain();
    // Skip what cannot take the focus (labels).
    for (int guard = 0; guard < 64 && next->focusPolicy() != Qt::StrongFocus; ++guard) {
      next = next->nextInFocusChain();
    }
    EXPECT_EQ(next, m_dialog.GetDlgItem(tabbed[i])->GetSafeHwnd()) << "after " << tabbed[i - 1];
    widget = next;
  }
  (void)window;
}

TEST_F(TemplateTest, ListBoxKeepsLineEndsButDoesNotDrawThem) {
  CWnd* list = m_dialog.GetDlgItem(1015);
  list->SendMessage(LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"local row\n\r"));
  auto* control = dynamic_cast<afx::ControlWnd*>(list);
  ASSERT_EQ(control->ListStrings().size(), 1u);
  EXPECT_EQ(control->ListStrings()[0].str(), u"local row\n\r");
  auto* widget = qobject_cast<QListWidget*>(list->GetSafeHwnd());
  EXPECT_EQ(widget->item(0)->text(), QStringLiteral("local row"));
  list->SendMessage(LB_RESETCONTENT);
  EXPECT_EQ(widget->count(), 0);
}

}  // namespace
