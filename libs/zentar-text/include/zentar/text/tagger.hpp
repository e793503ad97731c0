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
#include <utility>
#include <vector>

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

// Each built-in list's file name with the member of TermLists it fills: the
// one statement of the lists' order, used by builtin() and by test fixtures.
inline constexpr std::array<std::pair<std::string_view, std::string_view TermLists::*>, 14> TERM_LIST_FILES = {{
    {"anatomia.txt", &TermLists::anatomia},
    {"enfermedades.txt", &TermLists::enfermedades},
    {"examenes.txt", &TermLists::examenes},
    {"procedimientos.txt", &TermLists::procedimientos},
    {"marcas.txt", &TermLists::marcas},
    {"confusiones_examenes.txt", &TermLists::confusiones_examenes},
    {"confusiones_medicamentos.txt", &TermLists::confusiones_medicamentos},
    {"anatomia_inicial.txt", &TermLists::anatomia_inicial},
    {"anatomia_dictada.txt", &TermLists::anatomia_dictada},
    {"enfermedades_frecuentes.txt", &TermLists::enfermedades_frecuentes},
    {"examenes_inicial.txt", &TermLists::examenes_inicial},
    {"procedimientos_inicial.txt", &TermLists::procedimientos_inicial},
    {"medicamentos.txt", &TermLists::medicamentos},
    {"medicamentos_locales.txt", &TermLists::medicamentos_locales},
}};

// The lists from `read(file name)`, which returns each list's text (a view
// that must outlive the tagger's construction).
template <class Read>
TermLists read_term_lists(Read&& read) {
  TermLists lists;
  for (const auto& [file, member] : TERM_LIST_FILES) lists.*member = read(file);
  return lists;
}

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using WordSet = std::unordered_set<std::string, StringHash, std::equal_to<>>;
// A normalised name and the names, as written, that it can be confused with.
using Confusions = std::unordered_map<std::string, std::vector<std::string>, StringHash, std::equal_to<>>;

struct PlacedHit;  // a hit with the words it covers, while tagging

// What a tagger builds from its lists.
struct TaggerTables {
  // Keys are the normalised words joined by line feeds, which no word holds.
  std::unordered_map<std::string, TermKind, StringHash, std::equal_to<>> terms;
  std::vector<NearName> drug_names;
  Confusions drug_confusions;
  std::vector<NearName> exam_names;
  Confusions exam_confusions;
  WordSet modifier_words;
  WordSet anatomy_words;
  std::size_t longest = 1;  // words in the longest term

  std::optional<TermKind> kind_of(std::span<const std::string> key) const;
};

// Contract: immutable once built; every member function is const and keeps
// no state, so one tagger serves any number of threads without locking.
// Building reads its lists and never fails (a missing list reads as empty);
// tag() takes any text and returns hits the caller owns.
class TermTagger {
 public:
  explicit TermTagger(const TermLists& lists);
  // From the lists built into the program; a missing list reads as empty.
  static TermTagger builtin();

  // The terms of a text, ordered by position. Any text, valid UTF-8 or not.
  std::vector<TermHit> tag(std::string_view text) const;

  const TaggerTables& tables_for_tests() const { return tables_; }

 private:
  void insert(std::string key, std::size_t words, TermKind kind);

  // Joins anatomy hits, head words, modifiers, levels, numerals, ordinals,
  // eponyms and "de" phrases into anatomy compounds; `hits` in text order.
  std::vector<PlacedHit> compose_anatomy(std::span<const TextWord> words, std::string_view text,
                                         std::vector<PlacedHit> hits, const std::vector<bool>& skipped) const;
  // Whether a normalised word can modify an anatomical head; `guess` lets the
  // word's ending alone decide.
  bool is_modifier(std::string_view word, bool guess) const;
  // The hits to keep: anatomy that the surrounding words show to be meant in
  // its everyday sense goes; everything else stays, in the given order.
  std::vector<TermHit> keep_in_context(std::span<const PlacedHit> hits, std::span<const TextWord> words,
                                       std::string_view text) const;

  TaggerTables tables_;
};

}  // namespace zentar::text
