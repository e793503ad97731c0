#pragma once
// Phrase replacement from lexicon layers (user, specialties, general).
#include <string_view>

#include "zentar/text/tokens.hpp"

namespace zentar::text::lexicon {

class Lexicon {
 public:
  // Adds the entries of a lexicon text (dictated form, tab, written form).
  void add_tsv(std::string_view text);
  // Every matched phrase replaced by its written form.
  Toks apply(Toks tokens) const;
};

// The built-in lexicon texts.
std::string_view medicine_text();
std::string_view law_text();
std::string_view general_text();

}  // namespace zentar::text::lexicon

namespace zentar::text {
using lexicon::Lexicon;
}
