#include "zentar/text/lexicon.hpp"

namespace zentar::text::lexicon {

// Not built yet: an empty lexicon that changes nothing.
void Lexicon::add_tsv(std::string_view) {}
Toks Lexicon::apply(Toks tokens) const { return tokens; }
std::string_view medicine_text() { return {}; }
std::string_view law_text() { return {}; }
std::string_view general_text() { return {}; }

}  // namespace zentar::text::lexicon
