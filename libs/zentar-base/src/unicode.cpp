#include "zentar/base/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <vector>

#include "zentar/base/utf8.hpp"

namespace zentar::base::unicode {

bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }

bool is_numeric(char32_t c) {
  const auto cat = u_charType(static_cast<UChar32>(c));
  return cat == U_DECIMAL_DIGIT_NUMBER || cat == U_LETTER_NUMBER || cat == U_OTHER_NUMBER;
}

bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }
bool is_uppercase(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE); }
bool is_lowercase(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE); }

namespace {

std::u16string to_utf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  utf8::for_each(s, [&](char32_t c, std::size_t, std::size_t) {
    if (c < 0x10000) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
  });
  return out;
}

std::string from_utf16(const char16_t* s, std::size_t n) {
  std::string out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    utf8::append(out, c);
  }
  return out;
}

using Mapper = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

std::string map_case(std::string_view s, Mapper mapper) {
  // ASCII fast path: the common case for dictated words.
  bool ascii = true;
  for (char ch : s) {
    if (static_cast<unsigned char>(ch) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    std::string out(s);
    const bool up = mapper == &u_strToUpper;
    for (char& ch : out) {
      if (up && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
      if (!up && ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return out;
  }
  const std::u16string in = to_utf16(s);
  std::vector<UChar> buf(in.size() * 3 + 8);
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = mapper(buf.data(), static_cast<int32_t>(buf.size()), reinterpret_cast<const UChar*>(in.data()),
                     static_cast<int32_t>(in.size()), "", &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    buf.resize(static_cast<std::size_t>(n) + 1);
    err = U_ZERO_ERROR;
    n = mapper(buf.data(), static_cast<int32_t>(buf.size()), reinterpret_cast<const UChar*>(in.data()),
               static_cast<int32_t>(in.size()), "", &err);
  }
  if (U_FAILURE(err)) return utf8::sanitize(s);
  return from_utf16(reinterpret_cast<const char16_t*>(buf.data()), static_cast<std::size_t>(n));
}

}  // namespace

std::string to_lower(std::string_view s) { return map_case(s, &u_strToLower); }
std::string to_upper(std::string_view s) { return map_case(s, &u_strToUpper); }
std::string upper(char32_t c) { return to_upper(utf8::encode(c)); }
std::string lower(char32_t c) { return to_lower(utf8::encode(c)); }

std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool seen = false;
  utf8::for_each(s, [&](char32_t c, std::size_t b, std::size_t e) {
    if (is_white_space(c)) return;
    if (!seen) begin = b;
    seen = true;
    end = e;
  });
  return seen ? s.substr(begin, end - begin) : std::string_view{};
}

bool has_white_space(std::string_view s) {
  bool found = false;
  utf8::for_each(s, [&](char32_t c, std::size_t, std::size_t) { found = found || is_white_space(c); });
  return found;
}

std::vector<std::string_view> split_white(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  bool in_piece = false;
  utf8::for_each(s, [&](char32_t c, std::size_t b, std::size_t) {
    const bool white = is_white_space(c);
    if (white && in_piece) {
      out.push_back(s.substr(start, b - start));
      in_piece = false;
    } else if (!white && !in_piece) {
      start = b;
      in_piece = true;
    }
  });
  if (in_piece) out.push_back(s.substr(start));
  return out;
}

}  // namespace zentar::base::unicode
