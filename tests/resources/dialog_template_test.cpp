// Dialogs 102 and 130 and the About box's link data, read back from the program image.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/win32/dialog_init.h"
#include "platform/win32/dialog_template.h"
#include "platform/win32/window_styles.h"
#include "res/resource.h"
#include "tests/resources/test_modules.h"

// Readable failure messages for class and text fields.
void PrintTo(const NameOrOrdinal& field, std::ostream* out) {
  if (field.ordinal) {
    *out << "#" << *field.ordinal;
  } else {
    *out << '"' << Ascii(field.name) << '"';
  }
}

namespace {

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kEdit = kChild | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL;
constexpr DWORD kLabel = kChild | SS_LEFT | WS_GROUP;
constexpr DWORD kButton = kChild | BS_PUSHBUTTON | WS_TABSTOP;

struct ExpectedControl {
  DWORD id;
  NameOrOrdinal windowClass;
  std::u16string text;
  short x, y, cx, cy;
  DWORD style;
};

const NameOrOrdinal kButtonClass{kDialogClassButton, {}};
const NameOrOrdinal kEditClass{kDialogClassEdit, {}};
const NameOrOrdinal kStaticClass{kDialogClassStatic, {}};
const NameOrOrdinal kListBoxClass{kDialogClassListBox, {}};

void ExpectControls(const DialogTemplate& dialog, const std::vector<ExpectedControl>& expected) {
  ASSERT_EQ(dialog.controls.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const DialogControl& got = dialog.controls[i];
    const ExpectedControl& want = expected[i];
    SCOPED_TRACE(testing::Message() << "control " << i << ", id " << want.id);
    EXPECT_EQ(got.id, want.id);
    EXPECT_EQ(got.windowClass, want.windowClass);
    EXPECT_EQ(got.text, (NameOrOrdinal{std::nullopt, want.text}));
    EXPECT_EQ(got.x, want.x);
    EXPECT_EQ(got.y, want.y);
    EXPECT_EQ(got.cx, want.cx);
    EXPECT_EQ(got.cy, want.cy);
    EXPECT_EQ(got.style, want.style) << std::hex << got.style << " != " << want.style;
    EXPECT_EQ(got.exStyle, 0u);
  }
}

void ExpectFont(const DialogTemplate& dialog, WORD weight) {
  ASSERT_TRUE(dialog.font.has_value());
  EXPECT_EQ(dialog.font->pointSize, 8);
  EXPECT_EQ(dialog.font->weight, weight);
  EXPECT_FALSE(dialog.font->italic);
  EXPECT_EQ(dialog.font->charset, 1);
  EXPECT_EQ(dialog.font->face, u"MS Shell Dlg");
}

TEST(DialogTemplate, MainDialogMatchesItsLayout) {
  auto dialog = ReadDialogTemplate(ProgramModule(), IDD_KESTREL_DIALOG);
  ASSERT_TRUE(dialog.ok()) << dialog.error().reason;
  const DialogTemplate& d = dialog.value();
  EXPECT_EQ(d.style, DWORD(WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME |
                           DS_SETFONT | DS_FIXEDSYS));
  EXPECT_EQ(d.exStyle, DWORD(WS_EX_APPWINDOW));
  EXPECT_EQ(d.x, 0);
  EXPECT_EQ(d.y, 0);
  EXPECT_EQ(d.cx, 400);
  EXPECT_EQ(d.cy, 269);
  EXPECT_EQ(d.caption, u"Kestrel ");
  EXPECT_EQ(d.menu, NameOrOrdinal{});
  EXPECT_EQ(d.windowClass, NameOrOrdinal{});
  ExpectFont(d, 0);
  ExpectControls(
      d,
      {
          {1000, kButtonClass, u"Start test", 252, 18, 134, 50, kButton},
          {1001, kEditClass, u"", 80, 19, 157, 14, kEdit | ES_WANTRETURN},
          {1002, kStaticClass, u"(enter e.g. example.com:3478)", 80, 34, 98, 8, kLabel},
          {1004, kStaticClass, u"", 46, 221, 340, 15, kLabel | SS_SUNKEN},
          {1003, kEditClass, u"", 80, 48, 157, 14, kEdit},
          {1005, kStaticClass, u"(optional, enter e.g. example.com:3478)", 80, 63, 131, 8, kLabel},
          {1006, kStaticClass, u"Status:", 18, 222, 28, 8, kLabel},
          {1007, kStaticClass, u"STUN server:", 21, 21, 44, 8, kLabel},
          {1008, kStaticClass, u"TURN server:", 21, 49, 49, 8, kLabel},
          {1009, kEditClass, u"", 80, 77, 157, 14, kEdit},
          {1010, kEditClass, u"", 80, 106, 157, 14, kEdit | ES_PASSWORD},
          {1011, kStaticClass, u"TURN username:", 21, 78, 57, 8, kLabel},
          {1012, kStaticClass, u"TURN password:", 21, 107, 57, 8, kLabel},
          {1013, kStaticClass, u"(optional)", 80, 91, 42, 8, kLabel},
          {1014, kStaticClass, u"(optional)", 80, 120, 42, 8, kLabel},
          {1015, kListBoxClass, u"", 16, 135, 370, 72,
           kChild | WS_BORDER | WS_VSCROLL | WS_HSCROLL | WS_TABSTOP | LBS_HASSTRINGS |
               LBS_NOINTEGRALHEIGHT | LBS_NOSEL},
          {1017, kButtonClass, u"About", 336, 248, 50, 14, kButton},
          {1023, kButtonClass, u"Show password", 249, 108, 65, 10,
           kChild | BS_AUTOCHECKBOX | WS_TABSTOP},
          {1018, kButtonClass, u"Show Log", 286, 248, 50, 14, kButton},
      });
}

TEST(DialogTemplate, AboutBoxMatchesItsLayout) {
  auto dialog = ReadDialogTemplate(ProgramModule(), IDD_ABOUTBOX);
  ASSERT_TRUE(dialog.ok()) << dialog.error().reason;
  const DialogTemplate& d = dialog.value();
  EXPECT_EQ(d.style, DWORD(WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS));
  EXPECT_EQ(d.exStyle, 0u);
  EXPECT_EQ(d.cx, 295);
  EXPECT_EQ(d.cy, 395);
  EXPECT_EQ(d.caption, u"About Kestrel");
  ExpectFont(d, 400);
  ExpectControls(
      d, {
             {1, kButtonClass, u"OK", 238, 374, 50, 14, kChild | BS_DEFPUSHBUTTON | WS_TABSTOP},
             {1018, kStaticClass, u"Kestrel Version 1.0", 7, 7, 197, 12, kLabel},
             {1019, kStaticClass, u"Description", 7, 16, 281, 59, kLabel},
             {1020, NameOrOrdinal{std::nullopt, u"MfcLink"},
              u"https://www.example.com/calvera-enterprise", 7, 73, 222, 12, kChild | WS_TABSTOP},
             {1021, kStaticClass, u"Licenses Text", 7, 88, 281, 35, kLabel},
             {1022, kStaticClass, u"Component licenses disclaimer", 7, 268, 281, 92, kLabel},
             {1023, kStaticClass, u"Component licenses", 7, 124, 281, 142, kLabel},
         });
}

TEST(DialogTemplate, AboutBoxLinkDataIsExact) {
  auto entries = ReadDialogInit(ProgramModule(), IDD_ABOUTBOX);
  ASSERT_TRUE(entries.ok()) << entries.error().reason;
  ASSERT_EQ(entries.value().size(), 1u);
  const DialogInitEntry& entry = entries.value()[0];
  EXPECT_EQ(entry.controlId, 1020);
  EXPECT_EQ(entry.message, 0x037C);
  const std::string expected =
      "<MFCLink_Url>https://www.example.com/calvera-enterprise</MFCLink_Url>"
      "<MFCLink_UrlPrefix></MFCLink_UrlPrefix><MFCLink_Tooltip></MFCLink_Tooltip>"
      "<MFCLink_FullTextTooltip>FALSE</MFCLink_FullTextTooltip>";
  EXPECT_EQ(std::string(entry.data.begin(), entry.data.end()), expected);
}

TEST(DialogTemplate, MissingResourcesAreNotFound) {
  HINSTANCE module = NoVersionModule();
  auto dialog = ReadDialogTemplate(module, IDD_KESTREL_DIALOG);
  ASSERT_FALSE(dialog.ok());
  EXPECT_EQ(dialog.error().code, ResourceErrorCode::kNotFound);
  auto init = ReadDialogInit(module, IDD_ABOUTBOX);
  ASSERT_FALSE(init.ok());
  EXPECT_EQ(init.error().code, ResourceErrorCode::kNotFound);
  EXPECT_FALSE(ReadDialogTemplate(nullptr, IDD_ABOUTBOX).ok());
}

// Every cut through a template is reported, never read past: the prefix is copied to
// the heap so that the sanitizer builds catch a read beyond it.
TEST(DialogTemplate, TruncatedTemplatesAreMalformed) {
  for (WORD id : {IDD_KESTREL_DIALOG, IDD_ABOUTBOX}) {
    const auto bytes = ResourceBytes(ProgramModule(), kResourceTypeDialog, id);
    ASSERT_FALSE(bytes.empty());
    for (std::size_t size = 0; size < bytes.size(); ++size) {
      std::vector<BYTE> prefix(bytes.begin(), bytes.begin() + static_cast<long>(size));
      auto dialog = ParseDialogTemplate(prefix);
      // Only trailing alignment padding after the last control may be cut.
      if (dialog.ok()) {
        EXPECT_GT(size + 4, bytes.size()) << "dialog " << id << " cut at " << size;
        continue;
      }
      EXPECT_EQ(dialog.error().code, ResourceErrorCode::kMalformed);
    }
  }
  const auto about = ResourceBytes(ProgramModule(), kResourceTypeDialog, IDD_ABOUTBOX);
  std::vector<BYTE> classic(about.begin(), about.end());
  classic[2] = 0;  // no 0xFFFF signature: a classic template, not accepted
  EXPECT_FALSE(ParseDialogTemplate(classic).ok());
}

TEST(DialogTemplate, TruncatedLinkDataIsMalformed) {
  const auto bytes = ResourceBytes(ProgramModule(), kResourceTypeDialogInit, IDD_ABOUTBOX);
  const std::size_t entryEnd = 8 + 199;  // id, message, length, the text
  ASSERT_GE(bytes.size(), entryEnd + 2);
  for (std::size_t size = 0; size <= bytes.size(); ++size) {
    std::vector<BYTE> prefix(bytes.begin(), bytes.begin() + static_cast<long>(size));
    auto entries = ParseDialogInit(prefix);
    const bool cutInsideEntry = size >= 2 && size < entryEnd;
    EXPECT_EQ(entries.ok(), !cutInsideEntry) << "cut at " << size;
    if (entries.ok()) {
      EXPECT_EQ(entries.value().size(), size >= entryEnd ? 1u : 0u) << "cut at " << size;
    }
  }
}

}  // namespace
