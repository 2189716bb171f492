// Bounds-checked reading of little-endian values from untrusted bytes.
// Every read fails (returns false and leaves the position unchanged) rather than
// run past the end of the bytes it was given.
// Thread affinity: a reader is used by one thread at a time; it only reads its bytes.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "platform/win32/win_types.h"

class ByteReader {
 public:
  explicit ByteReader(std::span<const BYTE> bytes) : m_bytes(bytes) {}

  std::size_t offset() const { return m_offset; }
  std::size_t size() const { return m_bytes.size(); }
  std::size_t remaining() const { return m_bytes.size() - m_offset; }

  bool Seek(std::size_t offset) {
    if (offset > m_bytes.size()) {
      return false;
    }
    m_offset = offset;
    return true;
  }
  bool Skip(std::size_t count) { return count <= remaining() && Seek(m_offset + count); }
  // Moves to the next multiple of 4 from the start of the bytes.
  bool AlignTo4() { return Seek((m_offset + 3) & ~std::size_t{3}); }

  bool ReadByte(BYTE& value) {
    if (remaining() < 1) {
      return false;
    }
    value = m_bytes[m_offset++];
    return true;
  }
  bool ReadWord(WORD& value) {
    if (remaining() < 2) {
      return false;
    }
    value = static_cast<WORD>(m_bytes[m_offset] | (m_bytes[m_offset + 1] << 8));
    m_offset += 2;
    return true;
  }
  bool ReadDword(DWORD& value) {
    WORD low = 0;
    WORD high = 0;
    const std::size_t start = m_offset;
    if (!ReadWord(low) || !ReadWord(high)) {
      m_offset = start;
      return false;
    }
    value = static_cast<DWORD>(low) | (static_cast<DWORD>(high) << 16);
    return true;
  }
  bool ReadShort(short& value) {
    WORD word = 0;
    if (!ReadWord(word)) {
      return false;
    }
    value = static_cast<short>(word);
    return true;
  }
  // A zero-terminated UTF-16 string; the terminator is consumed, not stored.
  bool ReadString(std::u16string& text) {
    const std::size_t start = m_offset;
    std::u16string result;
    WORD ch = 0;
    while (ReadWord(ch)) {  // bounded: each pass consumes two bytes
      if (ch == 0) {
        text = std::move(result);
        return true;
      }
      result.push_back(static_cast<char16_t>(ch));
    }
    m_offset = start;
    return false;
  }
  // The next count bytes, consumed.
  bool ReadBytes(std::size_t count, std::span<const BYTE>& bytes) {
    if (count > remaining()) {
      return false;
    }
    bytes = m_bytes.subspan(m_offset, count);
    m_offset += count;
    return true;
  }

 private:
  std::span<const BYTE> m_bytes;
  std::size_t m_offset = 0;
};
