#pragma once
// Spoken numbers, units, dates, times, blood pressure and temperature in figures.
#include "zentar/text/tokens.hpp"

namespace zentar::text::numbers {

Toks apply(Toks tokens);

}  // namespace zentar::text::numbers
