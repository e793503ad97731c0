#include "zentar/nube/wav.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "zentar/base/unicode.hpp"
#include "zentar/base/utf8.hpp"

namespace zentar::nube {
namespace {

void put32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put16(std::uint8_t* at, std::uint16_t v) {
  at[0] = static_cast<std::uint8_t>(v);
  at[1] = static_cast<std::uint8_t>(v >> 8);
}

std::int16_t to_pcm(float x) {
  if (x < -1.0f) x = -1.0f;
  if (x > 1.0f) x = 1.0f;
  const float scaled = x * 32767.0f;
  if (std::isnan(scaled)) return 0;
  return static_cast<std::int16_t>(scaled);  // truncation toward zero
}

bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

}  // namespace

std::vector<std::uint8_t> wav(std::span<const float> samples) {
  const std::uint64_t n = samples.size();
  constexpr std::uint64_t top = std::numeric_limits<std::uint32_t>::max();
  const std::uint32_t data_size = n < (std::uint64_t{1} << 31) ? static_cast<std::uint32_t>(2 * n) : static_cast<std::uint32_t>(top);
  const std::uint64_t riff = static_cast<std::uint64_t>(data_size) + 36;
  std::array<std::uint8_t, 44> header{};
  std::uint8_t* p = header.data();
  std::memcpy(p, "RIFF", 4);
  put32(p + 4, riff > top ? static_cast<std::uint32_t>(top) : static_cast<std::uint32_t>(riff));
  std::memcpy(p + 8, "WAVEfmt ", 8);
  put32(p + 16, 16);
  put16(p + 20, 1);
  put16(p + 22, 1);
  put32(p + 24, 16000);
  put32(p + 28, 32000);
  put16(p + 32, 2);
  put16(p + 34, 16);
  std::memcpy(p + 36, "data", 4);
  put32(p + 40, data_size);
  std::vector<std::uint8_t> out(header.size() + 2 * n);
  std::copy(header.begin(), header.end(), out.begin());
  std::uint8_t* q = out.data() + header.size();
  for (float x : samples) {
    put16(q, static_cast<std::uint16_t>(to_pcm(x)));
    q += 2;
  }
  return out;
}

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
