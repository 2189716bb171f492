#include "platform/afx/controls.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QUrl>
#include <limits>

#include "platform/win32/window_styles.h"

namespace afx {
namespace {

// The character Windows masks password fields with.
constexpr WCHAR kDefaultPasswordChar = u'\u25CF';

// A list box shows a stored string without its control characters (line ends and the like);
// a static text keeps its line feeds.
QString Displayable(const CString& text, bool keepLineFeeds = false) {
  QString shown = ToQString(text);
  shown.removeIf([keepLineFeeds](QChar c) {
    return c.category() == QChar::Other_Control && !(keepLineFeeds && c == u'\n');
  });
  return shown;
}

QWidget* MakeButton(const ControlLayout& layout, QWidget* parent) {
  auto* button = new QPushButton(ToQString(layout.text), parent);
  button->setAutoDefault(false);
  button->setDefault((layout.style & 0x0F) == BS_DEFPUSHBUTTON);
  return button;
}

QWidget* MakeStatic(const ControlLayout& layout, QWidget* parent) {
  auto* label = new QLabel(ToQString(layout.text), parent);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setWordWrap(true);
  if (layout.style & SS_SUNKEN) {
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  }
  return label;
}

QWidget* MakeEdit(const ControlLayout& layout, QWidget* parent) {
  auto* edit = new QLineEdit(ToQString(layout.text), parent);
  // QLineEdit cuts its text at 32,767 characters by default; a value (a secret, say) of any
  // length must reach the program whole.
  edit->setMaxLength(std::numeric_limits<int>::max());
  return edit;
}

QWidget* MakeListBox(const ControlLayout& layout, QWidget* parent) {
  auto* list = new QListWidget(parent);
  list->setSelectionMode((layout.style & LBS_NOSEL) ? QAbstractItemView::NoSelection
                                                    : QAbstractItemView::SingleSelection);
  list->setHorizontalScrollBarPolicy((layout.style & WS_HSCROLL) ? Qt::ScrollBarAsNeeded
                                                                 : Qt::ScrollBarAlwaysOff);
  list->setVerticalScrollBarPolicy((layout.style & WS_VSCROLL) ? Qt::ScrollBarAsNeeded
                                                               : Qt::ScrollBarAlwaysOff);
  return list;
}

QWidget* MakeLink(const ControlLayout& layout, QWidget* parent) {
  auto* label = new QLabel(parent);
  QString url = ToQString(layout.linkUrl.IsEmpty() ? layout.text : layout.linkUrl);
  label->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                     .arg(url.toHtmlEscaped(), ToQString(layout.text).toHtmlEscaped()));
  label->setTextFormat(Qt::RichText);
  label->setTextInteractionFlags(Qt::TextBrowserInteraction);
  // Opens the address with the system's default action (a browser), as a link does.
  QObject::connect(label, &QLabel::linkActivated,
                   [](const QString& link) { QDesktopServices::openUrl(QUrl(link)); });
  return label;
}

}  // namespace

QString ToQString(const CString& text) {
  return QString::fromUtf16(text.GetString(), text.GetLength());
}

CString FromQString(const QString& text) {
  return CString(std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                                static_cast<size_t>(text.size())));
}

ControlWnd::ControlWnd(const ControlLayout& layout, QWidget* parent)
    : m_kind(layout.kind), m_staticText(layout.text) {
  QWidget* widget = CreateWidget(layout, parent);
  widget->setGeometry(layout.geometry);
  widget->setVisible((layout.style & WS_VISIBLE) != 0);
  widget->setFocusPolicy((layout.style & WS_TABSTOP) ? Qt::StrongFocus : Qt::NoFocus);
  Attach(widget, layout.id);
  if (m_kind == ControlLayout::Kind::kEdit && (layout.style & ES_PASSWORD)) {
    ApplyPasswordChar(kDefaultPasswordChar);
  }
}

QWidget* ControlWnd::CreateWidget(const ControlLayout& layout, QWidget* parent) {
  switch (layout.kind) {
    case ControlLayout::Kind::kButton:
      return MakeButton(layout, parent);
    case ControlLayout::Kind::kCheckBox:
      return new QCheckBox(ToQString(layout.text), parent);
    case ControlLayout::Kind::kEdit:
      return MakeEdit(layout, parent);
    case ControlLayout::Kind::kListBox:
      return MakeListBox(layout, parent);
    case ControlLayout::Kind::kLink:
      return MakeLink(layout, parent);
    case ControlLayout::Kind::kStatic:
      break;
  }
  return MakeStatic(layout, parent);
}

void ControlWnd::SetText(const CString& text) {
  QWidget* widget = GetSafeHwnd();
  QString value = ToQString(text);
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    edit->setText(value);
  } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    button->setText(value);
  } else if (auto* label = qobject_cast<QLabel*>(widget)) {
    // A static text keeps what it was given but draws no carriage returns.
    m_staticText = text;
    label->setText(Displayable(text, true));
  }
}

CString ControlWnd::Text() const {
  QWidget* widget = GetSafeHwnd();
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    return FromQString(edit->text());
  }
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    return FromQString(button->text());
  }
  if (qobject_cast<QLabel*>(widget) != nullptr) {
    return m_staticText;
  }
  return CString();
}

UINT ControlWnd::CheckState() const {
  auto* box = qobject_cast<QCheckBox*>(GetSafeHwnd());
  return (box != nullptr && box->isChecked()) ? 1u : 0u;
}

void ControlWnd::ApplyPasswordChar(WCHAR passwordChar) {
  m_passwordChar = passwordChar;
  auto* edit = qobject_cast<QLineEdit*>(GetSafeHwnd());
  if (edit == nullptr) {
    return;
  }
  // Qt draws its own mask character; any non-zero character masks the text, 0 shows it.
  edit->setEchoMode(passwordChar != 0 ? QLineEdit::Password : QLineEdit::Normal);
}

LRESULT ControlWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  QWidget* widget = GetSafeHwnd();
  switch (message) {
    case WM_SETFONT:
      if (auto* font = reinterpret_cast<HFONT>(wParam)) {
        widget->setFont(font->font);
      }
      return 0;
    case EM_GETPASSWORDCHAR:
      return m_passwordChar;
    case EM_SETPASSWORDCHAR:
      ApplyPasswordChar(static_cast<WCHAR>(wParam));
      return 0;
    case EM_SETSEL:
      if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        int start = static_cast<int>(wParam);
        int end = static_cast<int>(lParam);
        if (end < 0 || end > edit->text().size()) {
          end = edit->text().size();
        }
        if (start < 0) {
          edit->deselect();
        } else if (start == end) {
          edit->setCursorPosition(end);
        } else {
          edit->setSelection(start, end - start);
        }
      }
      return 0;
    case EM_SCROLLCARET:
      return 1;
    case LB_RESETCONTENT:
      m_listStrings.clear();
      if (auto* list = qobject_cast<QListWidget*>(widget)) {
        list->clear();
      }
      return 0;
    case LB_ADDSTRING: {
      CString text(reinterpret_cast<const WCHAR*>(lParam));
      m_listStrings.push_back(text);
      if (auto* list = qobject_cast<QListWidget*>(widget)) {
        list->addItem(Displayable(text));
      }
      return static_cast<LRESULT>(m_listStrings.size() - 1);
    }
    case LB_GETCOUNT:
      return static_cast<LRESULT>(m_listStrings.size());
    default:
      return CWnd::DefWindowProc(message, wParam, lParam);
  }
}

}  // namespace afx
