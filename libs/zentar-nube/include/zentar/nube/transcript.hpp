#pragma once
// The server's transcript tidied for the piece it came from. Pure functions:
// any thread may call them.
#include <string>
#include <string_view>

namespace zentar::nube {

// A point between digits becomes a decimal comma where it reads as a decimal
// point: "36.8" -> "36,8", "0.125" -> "0,125"; "1.500" and "1.2.3" stay.
std::string decimal_commas(std::string_view text);

// Trimmed, decimal commas, single blanks, and at most ceil(6 * seconds + 4)
// words.
std::string clean(std::string_view text, double seconds);

}  // namespace zentar::nube
