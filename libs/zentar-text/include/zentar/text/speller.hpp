#pragma once
// The shared spell checker: es_CO dictionary with clinical words, the phonetic
// index of clinical terms and the cache of accent fixes.
#include <array>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zentar/text/tokens.hpp"

namespace zentar::text::spell {

// The texts a speller is built from. `term_lists` (drug names, clinical hot
// words) feed both the dictionary and the term index; `spelling_words` (one
// .dic line per line) feed only the dictionary.
struct SpellerTexts {
  std::string_view aff;
  std::string_view dic;
  std::vector<std::string_view> term_lists;
  std::string_view spelling_words;
};

// One entry of the term index.
struct Term {
  std::string key;  // sound_key of the term
  std::string term;
  bool operator==(const Term&) const = default;
};

// A term found for a window of one to three dictated words.
struct TermMatch {
  std::size_t distance = 0;  // edit distance between the sound keys
  std::size_t window = 0;    // tokens replaced
  std::string term;
  bool operator==(const TermMatch&) const = default;
};

// The nearest term to a sound key.
struct Closest {
  std::size_t distance = 0;
  std::string term;
  bool operator==(const Closest&) const = default;
};

// Contract: shared read-only between threads (usually through a
// shared_ptr<const Speller>); the dictionary and the accent cache each have a
// lock of their own. Loading reports a failure as a short English reason;
// checking and fixing never fail. forget_words() empties the cache shared by
// every user of this speller.
class Speller {
 public:
  // The built-in dictionary with the optional-accent words, drug names and hot
  // words, and the term index. Stops the program when the built-in texts do not load.
  static Speller base();
  // base() plus the clinical spelling words: the speller the program uses.
  static Speller builtin();
  // A speller from given texts (the built-in ones, or small ones in tests).
  static std::expected<Speller, std::string> from_texts(const SpellerTexts& texts);

  Speller(Speller&&) noexcept;
  Speller& operator=(Speller&&) noexcept;
  ~Speller();

  // A copy extended with the user's words, with an empty cache of its own.
  // The words are taken literally: a "/" is part of the word, never affix flags.
  Speller with_words(std::span<const std::string> words) const;
  // Empties the accent cache, so no dictated word stays in it.
  void forget_words() const;
  // Contains an ASCII digit, or the checker accepts it as given or lower-cased.
  bool is_known(std::string_view word) const;

  // Clinical term spelling.
  Toks fix_terms(Toks tokens) const;
  std::optional<TermMatch> best_at(const Toks& tokens, std::size_t index) const;
  static std::optional<std::string> matchable(const Tok& token);
  std::optional<Closest> closest_term(std::string_view key, std::size_t limit) const;

  // Accent restoration.
  Toks fix_accents(Toks tokens) const;
  std::optional<std::string> accent_fix(std::string_view word) const;
  Toks fix_noun_accents(Toks tokens) const;

  std::span<const Term> terms() const;
  // Words held in the accent cache, and how many accent lookups reached the
  // dictionary (cache misses): for tests only.
  std::size_t cached_words_for_tests() const;
  std::size_t lookups_for_tests() const;

  // Bound of the accent cache: an insertion that finds this many entries empties it first.
  static constexpr std::size_t CACHE_LIMIT = 5000;

 private:
  struct Source;
  struct Checker;
  struct Cache;
  Speller();

  bool accepts(std::string_view word) const;
  std::vector<std::string> accent_suggestions(const std::string& word) const;
  std::optional<TermMatch> best_at(const Toks& tokens, std::size_t index, std::vector<signed char>& accepted) const;

  std::shared_ptr<const Source> source_;
  std::shared_ptr<const std::vector<std::string>> plain_words_;
  std::shared_ptr<const std::vector<Term>> terms_;
  // Per term, byte counts of its key folded into 32 buckets (a cheap lower bound of the edit distance).
  std::shared_ptr<const std::vector<std::array<unsigned char, 32>>> profiles_;
  std::unique_ptr<Checker> checker_;
  std::unique_ptr<Cache> cache_;
};

// The 42 words whose written accent is optional, and the 33 determiners and
// prepositions after which a noun's accent is restored.
std::span<const std::string_view> optional_accent_words();
std::span<const std::string_view> determiners();

}  // namespace zentar::text::spell

namespace zentar::text {
using spell::Speller;
}
