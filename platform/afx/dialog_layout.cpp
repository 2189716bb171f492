#include "platform/afx/dialog_layout.h"

#include <QFontMetrics>

#include "platform/afx/afx_resource.h"
#include "platform/win32/dialog_init.h"
#include "platform/win32/dialog_template.h"
#include "platform/win32/window_styles.h"

namespace afx {
namespace {

// The message by which a link control takes its initialisation data.
constexpr WORD kLinkInitMessage = 0x037C;
constexpr int kScreenDpi = 96;

ControlLayout::Kind KindOf(const DialogControl& control) {
  if (!control.windowClass.ordinal) {
    return control.windowClass.name == u"MfcLink" ? ControlLayout::Kind::kLink
                                                  : ControlLayout::Kind::kStatic;
  }
  switch (*control.windowClass.ordinal) {
    case kDialogClassButton: {
      DWORD type = control.style & 0x0F;
      return (type == BS_AUTOCHECKBOX || type == 0x02) ? ControlLayout::Kind::kCheckBox
                                                       : ControlLayout::Kind::kButton;
    }
    case kDialogClassEdit:
      return ControlLayout::Kind::kEdit;
    case kDialogClassListBox:
      return ControlLayout::Kind::kListBox;
    default:
      return ControlLayout::Kind::kStatic;
  }
}

// The value between <tag> and </tag> in a link control's initialisation text.
std::string TagValue(const std::string& text, const std::string& tag) {
  std::string open = "<" + tag + ">";
  std::string close = "</" + tag + ">";
  size_t begin = text.find(open);
  size_t end = begin == std::string::npos ? begin : text.find(close, begin + open.size());
  if (end == std::string::npos) {
    return {};
  }
  return text.substr(begin + open.size(), end - begin - open.size());
}

void ApplyLinkData(HINSTANCE module, WORD dialogId, std::vector<ControlLayout>& controls) {
  ResourceResult<std::vector<DialogInitEntry>> entries = ReadDialogInit(module, dialogId);
  if (!entries.ok()) {
    return;
  }
  for (const DialogInitEntry& entry : entries.value()) {
    for (ControlLayout& control : controls) {
      if (control.id == entry.controlId && entry.message == kLinkInitMessage) {
        std::string data(entry.data.begin(), entry.data.end());
        std::string url = TagValue(data, "MFCLink_Url");
        control.linkUrl = CString(std::u16string(url.begin(), url.end()));
      }
    }
  }
}

}  // namespace

QFont MapFont(const CString& faceName, int pixelHeight, int weight, bool italic) {
  QFont font;
  if (faceName == u"Consolas") {
    font.setFamilies({QStringLiteral("Consolas"), QStringLiteral("DejaVu Sans Mono"),
                      QStringLiteral("Liberation Mono")});
    font.setStyleHint(QFont::Monospace);
  } else {
    font.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans")});
    font.setStyleHint(QFont::SansSerif);
  }
  font.setPixelSize(pixelHeight > 0 ? pixelHeight : 11);
  font.setWeight(weight >= 700 ? QFont::Bold : QFont::Normal);
  font.setItalic(italic);
  return font;
}

std::optional<DialogLayout> LoadDialogLayout(UINT templateId) {
  HINSTANCE module = AfxGetResourceHandle();
  ResourceResult<DialogTemplate> read = ReadDialogTemplate(module, static_cast<WORD>(templateId));
  if (!read.ok()) {
    return std::nullopt;
  }
  const DialogTemplate& dialog = read.value();
  DialogLayout layout;
  layout.caption = CString(dialog.caption);
  layout.style = dialog.style;
  layout.exStyle = dialog.exStyle;
  int points = dialog.font ? dialog.font->pointSize : 8;
  // Points to pixels at the screen's 96 dots per inch, rounded as Windows does.
  int pixels = (points * kScreenDpi + 36) / 72;
  layout.font = MapFont(dialog.font ? CString(dialog.font->face) : CString(u"MS Shell Dlg"), pixels,
                        dialog.font ? dialog.font->weight : 0, dialog.font && dialog.font->italic);
  // Dialog base units: the font's average width of the 52 letters and its height; a dialog
  // unit is a quarter of the one and an eighth of the other.
  QFontMetrics metrics(layout.font);
  int letters = metrics.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  int baseX = (letters / 26 + 1) / 2;
  int baseY = metrics.height();
  auto toX = [baseX](int units) { return (units * baseX + 2) / 4; };
  auto toY = [baseY](int units) { return (units * baseY + 4) / 8; };
  layout.size = QSize(toX(dialog.cx), toY(dialog.cy));
  for (const DialogControl& control : dialog.controls) {
    ControlLayout item;
    item.kind = KindOf(control);
    item.id = static_cast<int>(control.id);
    item.text = CString(control.text.ordinal ? std::u16string() : control.text.name);
    item.geometry = QRect(toX(control.x), toY(control.y), toX(control.cx), toY(control.cy));
    item.style = control.style;
    layout.controls.push_back(item);
  }
  ApplyLinkData(module, static_cast<WORD>(templateId), layout.controls);
  return layout;
}

}  // namespace afx
