#include "platform/afx/gdi.h"

#include <QPainter>
#include <map>
#include <mutex>

#include "platform/afx/dialog_layout.h"
#include "platform/afx/icon_resource.h"
#include "platform/afx/wnd.h"

HICON LoadIconW(int resourceId) {
  // Icons loaded from resources are shared and never freed, as on Windows: every load of one
  // id returns the same icon, kept for the life of the process.
  static std::mutex mutex;
  static auto* loaded = new std::map<int, IconObject*>;
  std::lock_guard lock(mutex);
  if (auto found = loaded->find(resourceId); found != loaded->end()) {
    return found->second;
  }
  std::optional<QIcon> icon = afx::LoadIconResource(resourceId);
  if (!icon) {
    return nullptr;
  }
  IconObject* object = new IconObject{*icon};
  loaded->emplace(resourceId, object);
  return object;
}

int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXICON:
    case SM_CYICON:
      return 32;
    default:
      return 0;
  }
}

HFONT CreateFontIndirectW(const LOGFONTW* description) {
  if (description == nullptr) {
    return nullptr;
  }
  size_t length = 0;
  while (length < LF_FACESIZE && description->lfFaceName[length] != 0) {
    ++length;
  }
  CString face(description->lfFaceName, static_cast<int>(length));
  // A negative height is the character (em) height, which Qt sizes by; a positive one is the
  // cell height, about 7/6 of the em height in the faces used here.
  int pixels =
      description->lfHeight < 0 ? -description->lfHeight : (description->lfHeight * 6 + 3) / 7;
  if (pixels == 0) {
    pixels = 11;
  }
  QFont font = afx::MapFont(face, pixels, description->lfWeight, description->lfItalic != 0);
  return new FontObject{font};
}

BOOL CFont::Attach(HFONT font) {
  DeleteObject();
  m_font.reset(font);
  return font != nullptr;
}

void CFont::DeleteObject() {
  m_font.reset();
}

CPaintDC::CPaintDC(CWnd* window) {
  if (window != nullptr && window->GetSafeHwnd() != nullptr) {
    m_painter = std::make_unique<QPainter>(window->GetSafeHwnd());
  }
}

CPaintDC::~CPaintDC() = default;

BOOL CPaintDC::DrawIcon(int x, int y, HICON icon) {
  if (!m_painter || icon == nullptr) {
    return FALSE;
  }
  int size = GetSystemMetrics(SM_CXICON);
  m_painter->drawPixmap(x, y, icon->icon.pixmap(size, size));
  return TRUE;
}
