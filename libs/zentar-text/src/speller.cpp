#include "zentar/text/speller.hpp"

namespace zentar::text::spell {

// Not built yet: knows no word and changes nothing.
Speller Speller::base() { return {}; }
Speller Speller::builtin() { return {}; }
Speller Speller::with_words(std::span<const std::string>) const { return {}; }
void Speller::forget_words() const {}
bool Speller::is_known(std::string_view) const { return false; }
Toks Speller::fix_terms(Toks tokens) const { return tokens; }
Toks Speller::fix_accents(Toks tokens) const { return tokens; }
Toks Speller::fix_noun_accents(Toks tokens) const { return tokens; }

}  // namespace zentar::text::spell
