#pragma once
// Clinical term tagging: drugs, diseases, anatomy, examinations and procedures
// found in a text from the built-in term lists, with look-alike names for
// drugs, examinations and procedures.
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "zentar/text/tagger_context.hpp"
#include "zentar/text/terms.hpp"

namespace zentar::text {

// The texts of the fourteen term lists, in reading order.
struct TermLists {
  std::string_view anatomia;                  // body parts, first column
  std::string_view enfermedades;              // diseases, first column
  std::string_view examenes;                  // examinations, first column
  std::string_view procedimientos;            // procedures, first column
  std::string_view marcas;                    // drug brands, first column
  std::string_view confusiones_examenes;      // confusable examinations and procedures, name TAB name
  std::string_view confusiones_medicamentos;  // look-alike drugs, name TAB name
  std::string_view anatomia_inicial;
  std::string_view anatomia_dictada;
  std::string_view enfermedades_frecuentes;
  std::string_view examenes_inicial;
  std::string_view procedimientos_inicial;
  std::string_view medicamentos;
  std::string_view medicamentos_locales;
};

// File names of the built-in lists, in the order of TermLists' members.
inline constexpr std::array<std::string_view, 14> TERM_LIST_FILES = {
    "anatomia.txt",          "enfermedades.txt",         "examenes.txt",
    "procedimientos.txt",    "marcas.txt",               "confusiones_examenes.txt",
    "confusiones_medicamentos.txt", "anatomia_inicial.txt", "anatomia_dictada.txt",
    "enfermedades_frecuentes.txt",  "examenes_inicial.txt", "procedimientos_inicial.txt",
    "medicamentos.txt",      "medicamentos_locales.txt",
};

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using WordSet = std::unordered_set<std::string, StringHash, std::equal_to<>>;
// A normalised name and the names, as written, that it can be confused with.
using Confusions = std::unordered_map<std::string, std::vector<std::string>, StringHash, std::equal_to<>>;

// A hit while tagging: the hit and the words it covers.
struct PlacedHit {
  TermHit hit;
  std::size_t first = 0;
  std::size_t count = 0;
};

// Similarity of two character sequences: 1 - edit distance / longer length, in
// single precision; two empty sequences are alike.
float name_similarity(std::u32string_view a, std::u32string_view b);

// Immutable once built: every member function is const and keeps no state, so
// one tagger serves any number of threads without locking.
class TermTagger {
 public:
  explicit TermTagger(const TermLists& lists);
  // From the lists built into the program; a missing list reads as empty.
  static TermTagger builtin();

  // The terms of a text, ordered by position. Any text, valid UTF-8 or not.
  std::vector<TermHit> tag(std::string_view text) const;

  // Names that `word` (a hit as it stands in the text) may be taken for: its
  // listed confusions first, then up to three names in all that are spelled
  // or sound alike.
  static std::vector<std::string> near_names(std::string_view word, std::span<const NearName> list,
                                             const Confusions& confusions);

  // Joins anatomy hits, head words, modifiers, levels, numerals, ordinals,
  // eponyms and "de" phrases into anatomy compounds; `hits` in text order.
  std::vector<PlacedHit> compose_anatomy(std::span<const TextWord> words, std::string_view text,
                                         std::vector<PlacedHit> hits, const std::vector<bool>& skipped) const;

  // The hits to keep: anatomy that the surrounding words show to be meant in
  // its everyday sense goes; everything else stays, in the given order.
  std::vector<TermHit> keep_in_context(std::span<const PlacedHit> hits, std::span<const TextWord> words,
                                       std::string_view text) const;

  // Whether a normalised word can modify an anatomical head; `guess` lets the
  // word's ending alone decide.
  bool is_modifier(std::string_view word, bool guess) const;

  // Whether the anatomy hit of `count` words at `first` is meant in its everyday sense.
  static bool other_sense(std::span<const TextWord> words, const Boundaries& bounds, std::size_t first,
                          std::size_t count);

  // Read access to what was built.
  std::optional<TermKind> kind_of(std::span<const std::string> key) const;
  std::size_t term_count() const { return terms_.size(); }
  const std::vector<NearName>& drug_names() const { return drug_names_; }
  const Confusions& drug_confusions() const { return drug_confusions_; }
  const std::vector<NearName>& exam_names() const { return exam_names_; }
  const Confusions& exam_confusions() const { return exam_confusions_; }
  const WordSet& modifier_words() const { return modifier_words_; }
  const WordSet& anatomy_words() const { return anatomy_words_; }
  std::size_t longest() const { return longest_; }

 private:
  void insert(std::string key, std::size_t words, TermKind kind);

  // Keys are the normalised words joined by line feeds, which no word holds.
  std::unordered_map<std::string, TermKind, StringHash, std::equal_to<>> terms_;
  std::vector<NearName> drug_names_;
  Confusions drug_confusions_;
  std::vector<NearName> exam_names_;
  Confusions exam_confusions_;
  WordSet modifier_words_;
  WordSet anatomy_words_;
  std::size_t longest_ = 1;
};

}  // namespace zentar::text
