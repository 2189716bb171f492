#include "about/version_text.h"

#include <optional>
#include <string>
#include <utility>

#include "platform/afx/afx_resource.h"
#include "platform/win32/version_string.h"

CString g_fileVersionText;

namespace {

// The sub-block path fits 128 characters: 25 fixed ones, the key and a zero.
constexpr int kMaxKeyLength = 102;

}  // namespace

CString GetVersionValue(const CString& key) {
  if (key.GetLength() > kMaxKeyLength) {
    return CString();
  }
  std::optional<std::u16string> value = ReadVersionString(AfxGetResourceHandle(), key.str());
  return value ? CString(std::move(*value)) : CString();
}

CString GetFileVersionText() {
  if (g_fileVersionText.IsEmpty()) {
    g_fileVersionText = GetVersionValue(u"FileVersion");
  }
  return g_fileVersionText;
}
