#pragma once
// Spoken numbers, units, dates, times, blood pressure and temperature in figures.
#include <cstdint>
#include <optional>
#include <string_view>

#include "zentar/text/tokens.hpp"

namespace zentar::text::numbers {

// The value of one lower-cased number word ("cero" … "novecientas"), or none.
std::optional<std::uint64_t> small_value(std::string_view word);
// A number word, or a multiplier: "mil", "millon", "millón", "millones".
bool is_number_word(std::string_view word);

Toks apply(Toks tokens);

}  // namespace zentar::text::numbers
