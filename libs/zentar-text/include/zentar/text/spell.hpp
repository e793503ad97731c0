#pragma once
// Word keys shared by spelling, templates and term tagging.
#include <cstddef>
#include <string>
#include <string_view>

namespace zentar::text::spell {

// Folds the 21 accented vowels (á à ä é è ë í ì ï ó ò ö ú ù ü Á É Í Ó Ú Ü) to
// plain ones; every other character, "ñ" included, stays.
std::string strip_accents(std::string_view text);

// The Spanish phonetic key of a word or phrase: "carro" and "caro" give
// "karo", "chequeo" gives "Cekeo".
std::string sound_key(std::string_view word);

// Edit distance over the UTF-8 bytes of the two strings.
std::size_t levenshtein(std::string_view a, std::string_view b);

}  // namespace zentar::text::spell
