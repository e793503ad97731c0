#pragma once
// Spoken numbers, units, dates, times, blood pressure and temperature in figures.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zentar/text/tokens.hpp"

namespace zentar::text::numbers {

// A word as the number stage's word lists compare it: lower-cased, accents and
// "ñ" folded ("Días" and "dias" give "dias", "años" gives "anos"). Server text
// often lacks its accents, which are restored only by a later stage.
std::string plain_key(std::string_view word);

// The value of one lower-cased number word ("cero" … "novecientas"), or none.
std::optional<std::uint64_t> small_value(std::string_view word);
// A number word, or a multiplier: "mil", "millon", "millón", "millones".
bool is_number_word(std::string_view word);

// An integer read from words or figures.
struct Cardinal {
  std::uint64_t value = 0;
  std::size_t words = 0;  // tokens read, at least 1
  bool lone_one = false;  // a single "un", "una" or "uno"
  bool operator==(const Cardinal&) const = default;
};

// A number, integer or decimal, and the text that replaces it.
struct Reading {
  std::string text;            // digits, "," before a fraction
  std::size_t used = 0;        // tokens used, mark and fraction included
  std::uint64_t value = 0;     // the integer part
  std::size_t int_words = 0;   // tokens of the integer part
  bool lone_one = false;       // of the integer part
  bool operator==(const Reading&) const = default;
};

// The integer that starts at `index`: figures ("1.500", "120") or Spanish words.
std::optional<Cardinal> parse_cardinal(std::span<const Tok> tokens, std::size_t index);
// Decimal digits, grouped by "." in threes from five digits on ("9999", "12.345").
std::string group_thousands(std::uint64_t value);
// A cardinal with an optional fraction after "punto", "coma" or "con" (… metros).
std::optional<Reading> read_number(std::span<const Tok> tokens, std::size_t index);

// A spoken unit and the symbol written for it.
struct UnitRow {
  std::vector<std::string_view> words;
  std::string_view symbol;
};
// Searched in order: the longer phrases come before their prefixes.
extern const std::vector<UnitRow> UNITS;

struct Unit {
  std::size_t words = 0;
  std::string_view symbol;
  bool operator==(const Unit&) const = default;
};
// The first unit whose words stand at `index`, `index` + 1, …
std::optional<Unit> unit_at(std::span<const Tok> tokens, std::size_t index);
// Whether one of the last six tokens written is a temperature word ("fiebre" …).
bool temperature_context(std::span<const Tok> output);

// The stage: numbers in figures where their surroundings call for it.
Toks apply(Toks tokens);

}  // namespace zentar::text::numbers
