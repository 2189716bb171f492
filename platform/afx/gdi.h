// Drawing objects of the window framework: rectangles, icons, fonts and the paint context.
// All of them belong to the UI thread.
#pragma once

#include <QFont>
#include <QIcon>
#include <memory>

#include "platform/win32/win_types.h"

class CWnd;

struct RECT {
  LONG left = 0;
  LONG top = 0;
  LONG right = 0;
  LONG bottom = 0;
  LONG Width() const { return right - left; }
  LONG Height() const { return bottom - top; }
};
using CRect = RECT;

// An icon loaded from the program's resources.
struct IconObject {
  QIcon icon;
};
using HICON = IconObject*;
using HCURSOR = IconObject*;

// Loads an icon group resource of the program (nullptr when it is missing or unreadable).
// The icon lives until the process ends, as icons loaded from resources do.
HICON LoadIconW(int resourceId);

constexpr int SM_CXICON = 11;
constexpr int SM_CYICON = 12;
int GetSystemMetrics(int index);

constexpr int LF_FACESIZE = 32;
struct LOGFONTW {
  LONG lfHeight;
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  WCHAR lfFaceName[LF_FACESIZE];
};

struct FontObject {
  QFont font;
};
using HFONT = FontObject*;

// Creates a font from its description: a positive height is the cell height in pixels, a
// negative one the character height; the face name falls back to a similar installed face.
HFONT CreateFontIndirectW(const LOGFONTW* description);

// Owns one font handle.
class CFont {
 public:
  CFont() = default;
  CFont(const CFont&) = delete;
  CFont& operator=(const CFont&) = delete;
  ~CFont() { DeleteObject(); }
  BOOL Attach(HFONT font);
  void DeleteObject();
  HFONT GetSafeHandle() const { return m_font.get(); }
  operator HFONT() const { return m_font.get(); }

 private:
  std::unique_ptr<FontObject> m_font;
};

// The paint context of a window during WM_PAINT.
class QPainter;
class CPaintDC {
 public:
  explicit CPaintDC(CWnd* window);
  ~CPaintDC();
  CPaintDC(const CPaintDC&) = delete;
  CPaintDC& operator=(const CPaintDC&) = delete;
  // The context as a message parameter (WM_ICONERASEBKGND).
  WPARAM GetSafeHdc() const { return reinterpret_cast<WPARAM>(this); }
  BOOL DrawIcon(int x, int y, HICON icon);

 private:
  std::unique_ptr<QPainter> m_painter;
};
