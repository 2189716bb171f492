#include "probe/server_entry.h"

#include "probe/white_space.h"

namespace {

int LastIndexOf(const CString& text, WCHAR ch) {
  const size_t pos = text.str().rfind(ch);
  return pos == std::u16string::npos ? -1 : static_cast<int>(pos);
}

bool HasOneColon(const CString& text) {
  const int first = text.Find(u':');
  return first >= 0 && first == LastIndexOf(text, u':');
}

// The normal form of a trimmed entry without its default port, or false when the entry is
// invalid. An entry needs two dots at least. One that holds the prefix anywhere is taken as it
// stands; any other may hold one ':' only, behind its first dot (a port), never before it (a
// scheme or a user part).
bool BuildNormalForm(const CString& text, const WCHAR* prefix, CString& normal) {
  const int firstDot = text.Find(u'.');
  if (firstDot < 0 || firstDot == LastIndexOf(text, u'.')) {
    return false;
  }
  if (text.Find(prefix) >= 0) {
    normal = text;
    return true;
  }
  const int firstColon = text.Find(u':');
  if (firstColon != LastIndexOf(text, u':')) {
    return false;
  }
  if (firstColon >= 0 && firstColon < firstDot) {
    return false;
  }
  normal = CString(prefix) + text;
  return true;
}

}  // namespace

int ValidateServerEntry(const CString& fieldText, const WCHAR* prefix, CString* output) {
  if (prefix == nullptr || output == nullptr || CString(prefix).Find(u':') < 0) {
    return 1;
  }
  const CString text = TrimWhiteSpace(fieldText);
  output->Empty();
  if (text.IsEmpty()) {
    return 2;
  }
  CString normal;
  if (!BuildNormalForm(text, prefix, normal)) {
    return 1;
  }
  if (HasOneColon(normal)) {
    AppendDefaultPort(normal);
  }
  *output = normal;
  return 0;
}

CString& AppendDefaultPort(CString& text) {
  text += u":3478";
  return text;
}
