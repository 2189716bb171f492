#include "probe/white_space.h"

bool IsWhiteSpace(WCHAR ch) {
  switch (ch) {
    case u'\t':
    case u'\n':
    case u'\v':
    case u'\f':
    case u'\r':
    case u' ':
    case u'\u00A0':
    case u'\u1680':
    case u'\u202F':
    case u'\u205F':
    case u'\u3000':
      return true;
    default:
      return ch >= u'\u2000' && ch <= u'\u200A';
  }
}

CString TrimWhiteSpace(const CString& text) {
  int first = 0;
  int end = text.GetLength();
  while (first < end && IsWhiteSpace(text[first])) {
    ++first;
  }
  while (end > first && IsWhiteSpace(text[end - 1])) {
    --end;
  }
  return text.Mid(first, end - first);
}
