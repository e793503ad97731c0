#pragma once
// UTF-16 for the accessibility texts: unpaired surrogates read as U+FFFD.
#include <string>
#include <string_view>

namespace zentar::inject::detail {

inline bool is_high(char16_t u) { return (u & 0xFC00) == 0xD800; }
inline bool is_low(char16_t u) { return (u & 0xFC00) == 0xDC00; }

inline void append_utf16(std::u16string& out, char32_t c) {
  if (c >= 0x10000) {
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  } else {
    out += static_cast<char16_t>(c);
  }
}

inline std::u32string decode_utf16(std::u16string_view units) {
  std::u32string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (is_high(u) && i + 1 < units.size() && is_low(units[i + 1])) {
      out += static_cast<char32_t>(0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00));
      ++i;
    } else if (is_high(u) || is_low(u)) {
      out += U'\uFFFD';
    } else {
      out += u;
    }
  }
  return out;
}

inline std::u16string encode_utf16(std::u32string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (const char32_t c : text) append_utf16(out, c);
  return out;
}

}  // namespace zentar::inject::detail
