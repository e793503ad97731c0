#pragma once
// Colombian legal writing: heading words in capitals, names of norms capitalised.
#include <array>
#include <string_view>

#include "zentar/text/tokens.hpp"

namespace zentar::text::style {

// Written in capitals when they stand alone as a heading ("PRIMERO.", "RESUELVE:").
inline constexpr std::array<std::string_view, 15> HEADING_WORDS = {
    "primero", "segundo", "tercero", "cuarto",   "quinto",  "sexto",   "séptimo", "octavo",
    "noveno",  "décimo",  "resuelve", "dispone", "decide",  "ordena",  "falla"};
// Capitalised when a number in figures follows ("Ley 100", "Decreto 1072").
inline constexpr std::array<std::string_view, 6> NORM_WORDS = {"ley",      "decreto",   "acuerdo",
                                                               "circular", "sentencia", "resolución"};

// Rewrites words in place; no token is added, removed or moved.
Toks apply(Toks tokens);

}  // namespace zentar::text::style
