#include "zentar/nube/transcript.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "zentar/base/unicode.hpp"
#include "zentar/base/utf8.hpp"

namespace zentar::nube {
namespace {

bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

}  // namespace

std::string decimal_commas(std::string_view text) {
  const std::u32string s = base::utf8::decode(text);
  std::u32string out = s;
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (s[i] != U'.') continue;
    if (i == 0 || !is_digit(s[i - 1])) continue;
    std::size_t run = i;  // start of the integer run
    while (run > 0 && is_digit(s[run - 1])) --run;
    if (run > 0 && (s[run - 1] == U',' || s[run - 1] == U'.')) continue;
    std::size_t end = i + 1;  // end of the fraction run
    while (end < n && is_digit(s[end])) ++end;
    const std::size_t k = end - (i + 1);
    if (k == 0) continue;
    bool all_zero = true;
    for (std::size_t j = run; j < i; ++j) all_zero = all_zero && s[j] == U'0';
    if (!all_zero && k > 2) continue;
    if (end + 1 < n && s[end] == U'.' && is_digit(s[end + 1])) continue;
    out[i] = U',';
  }
  return base::utf8::encode(out);
}

std::string clean(std::string_view text, double seconds) {
  const std::string commas = decimal_commas(base::unicode::trim(text));
  const auto words = base::unicode::split_white(commas);
  const double s = std::isnan(seconds) ? 0.0 : std::max(seconds, 0.0);
  const double cap_f = std::ceil(s * 6.0 + 4.0);
  constexpr double top = static_cast<double>(std::numeric_limits<std::size_t>::max());
  const std::size_t cap = cap_f >= top ? std::numeric_limits<std::size_t>::max() : static_cast<std::size_t>(cap_f);
  std::string out;
  const std::size_t keep = std::min(cap, words.size());
  for (std::size_t i = 0; i < keep; ++i) {
    if (i > 0) out += ' ';
    out += words[i];
  }
  return out;
}

}  // namespace zentar::nube
