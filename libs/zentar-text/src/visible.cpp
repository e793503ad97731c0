#include "zentar/text/visible.hpp"

#include <algorithm>

#include "zentar/base/utf8.hpp"

namespace zentar::text {

bool is_invisible(char32_t c) {
  if (c < 0x20) return c != U'\n' && c != U'\r' && c != U'\t';
  if (c >= 0x7F && c <= 0x9F) return true;
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string remove_invisible(std::string_view text) {
  // Every character taken out begins with one of these bytes; most texts hold none.
  const auto may_hide = [](char ch) {
    const auto b = static_cast<unsigned char>(ch);
    return (b < 0x20 && b != '\n' && b != '\r' && b != '\t') || b == 0x7F || b == 0xC2 || b == 0xD8 || b == 0xE2;
  };
  if (std::ranges::none_of(text, may_hide)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  base::utf8::for_each(text, [&](char32_t c, std::size_t begin, std::size_t end) {
    if (!is_invisible(c)) out.append(text.substr(begin, end - begin));
  });
  return out;
}

}  // namespace zentar::text
