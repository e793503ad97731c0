#pragma once
// Look-alike names for a dictated drug, examination or procedure.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zentar/text/tagger.hpp"

namespace zentar::text {

// Similarity of two character sequences: 1 - edit distance / longer length, in
// single precision; two empty sequences are alike.
float name_similarity(std::u32string_view a, std::u32string_view b);

// Names that `word` (a hit as it stands in the text) may be taken for: its
// listed confusions first, then up to three names in all that are spelled or
// sound alike.
std::vector<std::string> near_names(std::string_view word, std::span<const NearName> list, const Confusions& confusions);

}  // namespace zentar::text
