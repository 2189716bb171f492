// CString: a growable UTF-16 string with the MFC operations the tool uses.
// Any thread may use its own CString objects; a CString is not shared between threads.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/win32/win_types.h"

class CString {
 public:
  CString() = default;
  CString(const WCHAR* text) : m_text(text ? text : u"") {}
  CString(std::u16string text) : m_text(std::move(text)) {}
  CString(std::u16string_view text) : m_text(text) {}
  CString(const WCHAR* text, int length) : m_text(text, static_cast<size_t>(length)) {}

  int GetLength() const { return static_cast<int>(m_text.size()); }
  bool IsEmpty() const { return m_text.empty(); }
  void Empty() { m_text.clear(); }
  WCHAR GetAt(int index) const { return m_text.at(static_cast<size_t>(index)); }
  WCHAR operator[](int index) const { return GetAt(index); }
  operator const WCHAR*() const { return m_text.c_str(); }
  const WCHAR* GetString() const { return m_text.c_str(); }

  // Position of the first match at or after start, or -1.
  int Find(WCHAR ch, int start = 0) const { return ToIndex(m_text.find(ch, Clamp(start))); }
  int Find(const WCHAR* sub, int start = 0) const {
    return ToIndex(m_text.find(sub, Clamp(start)));
  }
  CString Mid(int first) const { return CString(m_text.substr(Clamp(first))); }
  CString Mid(int first, int count) const {
    return CString(m_text.substr(Clamp(first), Clamp(count)));
  }

  CString& operator+=(const CString& other) {
    m_text += other.m_text;
    return *this;
  }
  CString& operator+=(const WCHAR* other) {
    m_text += other;
    return *this;
  }
  CString& operator+=(WCHAR ch) {
    m_text += ch;
    return *this;
  }
  friend CString operator+(CString a, const CString& b) { return a += b; }
  friend CString operator+(CString a, const WCHAR* b) { return a += b; }
  friend CString operator+(const WCHAR* a, const CString& b) { return CString(a) += b; }
  friend bool operator==(const CString& a, const CString& b) { return a.m_text == b.m_text; }
  friend bool operator==(const CString& a, const WCHAR* b) { return a.m_text == b; }

  const std::u16string& str() const { return m_text; }

 private:
  size_t Clamp(int value) const {
    return value < 0 ? 0 : std::min(static_cast<size_t>(value), m_text.size());
  }
  static int ToIndex(size_t pos) {
    return pos == std::u16string::npos ? -1 : static_cast<int>(pos);
  }

  std::u16string m_text;
};
