#pragma once
// A written summary checked against its transcript: figures and drug names
// that the recording never mentioned.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "zentar/text/tagger.hpp"

namespace zentar::resumen::verify {

// The summary's figures missing from the transcript (in byte order), then
// its drug names missing from the folded transcript (in order of first
// appearance), each once. Never fails.
std::vector<std::string> unsupported(std::string_view summary, std::string_view transcript,
                                     const text::TermTagger& tagger);

// Pieces of the text that start and end with an ASCII digit, with every "."
// removed; clock times are never figures.
std::set<std::string> figures(std::string_view text);

// 2 or 3 groups of 1 or 2 ASCII digits separated by ":" (8:30, 08:30:15).
bool is_clock(std::string_view piece);

}  // namespace zentar::resumen::verify
