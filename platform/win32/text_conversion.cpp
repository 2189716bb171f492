#include "platform/win32/text_conversion.h"

#include <cstdint>

namespace {

constexpr char32_t kReplacement = 0xFFFD;
// What DecodeOne gives for an ill-formed subpart: no code point has this value.
constexpr char32_t kIllFormed = 0x110000;

bool IsHighSurrogate(char16_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(char16_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
    return;
  }
  cp -= 0x10000;
  out += static_cast<char16_t>(0xD800 + (cp >> 10));
  out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
}

// How a lead byte starts a sequence: its length, the payload bits it carries and the range
// the second byte must fall in (which rules out overlong forms, surrogates and values
// above U+10FFFF). A length of 0 marks a byte that cannot start a sequence.
struct LeadByte {
  int length;
  char32_t bits;
  std::uint8_t secondLow;
  std::uint8_t secondHigh;
};

LeadByte ClassifyLead(std::uint8_t byte) {
  if (byte < 0x80) {
    return {1, byte, 0, 0};
  }
  if (byte >= 0xC2 && byte <= 0xDF) {
    return {2, byte & 0x1Fu, 0x80, 0xBF};
  }
  if (byte == 0xE0) {
    return {3, 0, 0xA0, 0xBF};
  }
  if (byte == 0xED) {
    return {3, 0xD, 0x80, 0x9F};
  }
  if (byte >= 0xE1 && byte <= 0xEF) {
    return {3, byte & 0x0Fu, 0x80, 0xBF};
  }
  if (byte == 0xF0) {
    return {4, 0, 0x90, 0xBF};
  }
  if (byte >= 0xF1 && byte <= 0xF3) {
    return {4, byte & 0x07u, 0x80, 0xBF};
  }
  if (byte == 0xF4) {
    return {4, 4, 0x80, 0x8F};
  }
  return {0, 0, 0, 0};
}

// Decodes one sequence at text[pos]; returns the code point (or kIllFormed) and advances pos
// past the sequence or past its maximal ill-formed subpart.
char32_t DecodeOne(std::string_view text, size_t& pos) {
  const LeadByte lead = ClassifyLead(static_cast<std::uint8_t>(text[pos++]));
  if (lead.length == 0) {
    return kIllFormed;
  }
  char32_t cp = lead.bits;
  for (int i = 1; i < lead.length; ++i) {
    if (pos >= text.size()) {
      return kIllFormed;
    }
    const auto byte = static_cast<std::uint8_t>(text[pos]);
    const std::uint8_t low = i == 1 ? lead.secondLow : 0x80;
    const std::uint8_t high = i == 1 ? lead.secondHigh : 0xBF;
    if (byte < low || byte > high) {
      return kIllFormed;
    }
    cp = (cp << 6) | (byte & 0x3Fu);
    ++pos;
  }
  return cp;
}

std::string ToUtf8(std::u16string_view text, bool unescapeBytes) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      const char32_t cp = 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      AppendUtf8(out, cp);
      ++i;
    } else if (unescapeBytes && IsEscapedByte(unit)) {
      out += EscapedByteValue(unit);
    } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}

std::u16string ToUtf16(std::string_view text, bool escapeBytes) {
  std::u16string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {  // DecodeOne advances pos by at least one byte
    const size_t start = pos;
    const char32_t cp = DecodeOne(text, pos);
    if (cp != kIllFormed) {
      AppendUtf16(out, cp);
      continue;
    }
    if (!escapeBytes) {
      AppendUtf16(out, kReplacement);
      continue;
    }
    // Every byte of an ill-formed subpart is 0x80 or above (ASCII bytes are always well formed).
    for (size_t i = start; i < pos; ++i) {
      out += static_cast<char16_t>(kEscapedByteBase + static_cast<std::uint8_t>(text[i]));
    }
  }
  return out;
}

}  // namespace

bool IsEscapedByte(char16_t unit) {
  return unit >= kEscapedByteBase + 0x80 && unit <= kEscapedByteBase + 0xFF;
}

char EscapedByteValue(char16_t unit) {
  return static_cast<char>(unit - kEscapedByteBase);
}

std::string Utf16ToUtf8(std::u16string_view text) {
  return ToUtf8(text, false);
}

std::u16string Utf8ToUtf16(std::string_view text) {
  return ToUtf16(text, false);
}

std::u16string BytesToUtf16(std::string_view bytes) {
  return ToUtf16(bytes, true);
}

std::string Utf16ToBytes(std::u16string_view text) {
  return ToUtf8(text, true);
}
