#include <array>
#include <utility>

#include "zentar/base/unicode.hpp"
#include "zentar/text/numbers.hpp"

namespace zentar::text::numbers {

namespace {
constexpr std::array<std::pair<std::string_view, std::uint64_t>, 64> SMALL = {{
    {"cero", 0},          {"un", 1},           {"uno", 1},           {"una", 1},
    {"dos", 2},           {"tres", 3},         {"cuatro", 4},        {"cinco", 5},
    {"seis", 6},          {"siete", 7},        {"ocho", 8},          {"nueve", 9},
    {"diez", 10},         {"once", 11},        {"doce", 12},         {"trece", 13},
    {"catorce", 14},      {"quince", 15},      {"dieciseis", 16},    {"dieciséis", 16},
    {"diecisiete", 17},   {"dieciocho", 18},   {"diecinueve", 19},   {"veinte", 20},
    {"veintiun", 21},     {"veintiún", 21},    {"veintiuno", 21},    {"veintiuna", 21},
    {"veintidos", 22},    {"veintidós", 22},   {"veintitres", 23},   {"veintitrés", 23},
    {"veinticuatro", 24}, {"veinticinco", 25}, {"veintiseis", 26},   {"veintiséis", 26},
    {"veintisiete", 27},  {"veintiocho", 28},  {"veintinueve", 29},  {"treinta", 30},
    {"cuarenta", 40},     {"cincuenta", 50},   {"sesenta", 60},      {"setenta", 70},
    {"ochenta", 80},      {"noventa", 90},     {"cien", 100},        {"ciento", 100},
    {"doscientos", 200},  {"doscientas", 200}, {"trescientos", 300}, {"trescientas", 300},
    {"cuatrocientos", 400}, {"cuatrocientas", 400}, {"quinientos", 500}, {"quinientas", 500},
    {"seiscientos", 600}, {"seiscientas", 600}, {"setecientos", 700}, {"setecientas", 700},
    {"ochocientos", 800}, {"ochocientas", 800}, {"novecientos", 900}, {"novecientas", 900},
}};
}  // namespace

std::optional<std::uint64_t> small_value(std::string_view word) {
  for (const auto& [w, v] : SMALL) {
    if (w == word) return v;
  }
  return std::nullopt;
}

bool is_number_word(std::string_view word) {
  return small_value(word).has_value() || word == "mil" || word == "millon" || word == "millón" ||
         word == "millones";
}

namespace {

bool is_million_word(std::string_view w) { return w == "millon" || w == "millón" || w == "millones"; }

// A token of figures: digits, with "." only between groups of three ("1.500",
// "12.345.678"). "3.5" or "0.25" are not read: taking their dot as a
// thousands mark would turn a dose of 3.5 into 35.
std::optional<std::uint64_t> figures(std::string_view w) {
  if (w.empty() || w.front() < '0' || w.front() > '9') return std::nullopt;
  std::uint64_t value = 0;
  std::size_t group = 0;  // digits since the last "."
  bool dotted = false;
  for (const char c : w) {
    if (c == '.') {
      if (dotted ? group != 3 : group == 0) return std::nullopt;
      dotted = true;
      group = 0;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(value, 10u, &value) || __builtin_add_overflow(value, unsigned(c - '0'), &value)) {
      return std::nullopt;
    }
    ++group;
  }
  if (dotted && group != 3) return std::nullopt;
  return value;
}

// With `multipliers` false the reading stops before "mil" and the million
// words: the digits after a decimal mark are never scaled by them.
std::optional<Cardinal> cardinal(std::span<const Tok> tokens, std::size_t index, bool multipliers) {
  if (index >= tokens.size() || !tokens[index].is_word()) return std::nullopt;
  const std::string first = base::unicode::to_lower(tokens[index].text);
  if (first.find_first_not_of("0123456789.") == std::string::npos) {
    if (auto v = figures(first)) return Cardinal{*v, 1, false};
    return std::nullopt;
  }
  if (!is_number_word(first) || is_million_word(first)) return std::nullopt;
  if (!multipliers && first == "mil") return std::nullopt;

  std::uint64_t group = 0, thousands = 0, millions = 0, last_small = 0;
  bool prev_small = false, prev_y = false;
  std::size_t k = index;
  for (; k < tokens.size(); ++k) {
    if (!tokens[k].is_word()) break;
    const std::string w = k == index ? first : base::unicode::to_lower(tokens[k].text);
    const bool after_y = prev_y;
    prev_y = false;
    if (w == "y") {
      const bool tens = prev_small && last_small >= 30 && last_small <= 90 && last_small % 10 == 0;
      std::optional<std::uint64_t> unit;
      if (k + 1 < tokens.size() && tokens[k + 1].is_word()) unit = small_value(base::unicode::to_lower(tokens[k + 1].text));
      if (!tens || !unit || *unit < 1 || *unit > 9) break;
      prev_y = true;
      prev_small = false;
      continue;
    }
    if (const auto v = small_value(w)) {
      const bool fits = *v >= 100  ? group == 0
                        : *v >= 10 ? group % 100 == 0
                                   : group % 10 == 0 && (after_y || group % 100 == 0);
      if (!fits) break;
      group += *v;
      last_small = *v;
      prev_small = true;
      continue;
    }
    prev_small = false;
    if (!multipliers) break;
    if (w == "mil") {
      const std::uint64_t m = group >= 2 ? group : 1;
      if (__builtin_add_overflow(thousands, m * 1000, &thousands)) break;
      group = 0;
      continue;
    }
    if (is_million_word(w)) {
      std::uint64_t m = thousands + group;
      if (m == 0) m = 1;
      std::uint64_t add = 0;
      // A run of multipliers past what 64 bits hold ends the number rather than wrapping it.
      if (__builtin_mul_overflow(m, std::uint64_t{1'000'000}, &add) || __builtin_add_overflow(millions, add, &add)) break;
      millions = add;
      thousands = 0;
      group = 0;
      continue;
    }
    break;
  }
  if (k == index) return std::nullopt;
  std::uint64_t value = 0;
  if (__builtin_add_overflow(group, thousands, &value) || __builtin_add_overflow(value, millions, &value)) {
    return std::nullopt;
  }
  const std::size_t words = k - index;
  return Cardinal{value, words, words == 1 && (first == "un" || first == "una" || first == "uno")};
}

std::optional<std::string> lower_word(std::span<const Tok> tokens, std::size_t index) {
  if (index >= tokens.size() || !tokens[index].is_word()) return std::nullopt;
  return base::unicode::to_lower(tokens[index].text);
}

}  // namespace

std::optional<Cardinal> parse_cardinal(std::span<const Tok> tokens, std::size_t index) {
  return cardinal(tokens, index, true);
}

std::string group_thousands(std::uint64_t value) {
  const std::string digits = std::to_string(value);
  if (digits.size() < 5) return digits;
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += '.';
    out += digits[i];
  }
  return out;
}

std::optional<Reading> read_number(std::span<const Tok> tokens, std::size_t index) {
  const auto c = parse_cardinal(tokens, index);
  if (!c) return std::nullopt;
  const std::size_t j = index + c->words;
  Reading integer{group_thousands(c->value), c->words, c->value, c->words, c->lone_one};

  const auto mark = lower_word(tokens, j);
  if (!mark || (*mark != "punto" && *mark != "coma" && *mark != "con")) return integer;
  const auto f = cardinal(tokens, j + 1, false);
  if (!f) return integer;
  if (*mark == "con") {
    const auto after = lower_word(tokens, j + 1 + f->words);
    if (!after || (*after != "m" && *after != "metro" && *after != "metros")) return integer;
  }

  std::string digits;
  std::size_t k = j + 1;
  while (lower_word(tokens, k) == "cero") {
    digits += '0';
    ++k;
  }
  // Decimals dictated digit by digit: "tres punto cuatro cinco" is 3,45.
  std::string run;
  for (std::size_t d = k; const auto w = lower_word(tokens, d); ++d) {
    const auto v = small_value(*w);
    if (!v || *v > 9 || *w == "un" || *w == "una") break;
    run += static_cast<char>('0' + *v);
  }
  if (run.size() >= 2) {
    digits += run;
    k += run.size();
  } else if (const auto g = cardinal(tokens, k, false)) {
    digits += std::to_string(g->value);
    k += g->words;
  }
  return Reading{std::to_string(c->value) + "," + digits, k - index, c->value, c->words, c->lone_one};
}

}  // namespace zentar::text::numbers
