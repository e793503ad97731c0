#pragma once
// The shared spell checker: es_CO dictionary with clinical words, the phonetic
// index of clinical terms and the cache of accent fixes.
#include <span>
#include <string>
#include <string_view>

#include "zentar/text/tokens.hpp"

namespace zentar::text::spell {

class Speller {
 public:
  static Speller base();
  static Speller builtin();
  Speller with_words(std::span<const std::string> words) const;
  void forget_words() const;
  bool is_known(std::string_view word) const;

  Toks fix_terms(Toks tokens) const;
  Toks fix_accents(Toks tokens) const;
  Toks fix_noun_accents(Toks tokens) const;
};

}  // namespace zentar::text::spell

namespace zentar::text {
using spell::Speller;
}
