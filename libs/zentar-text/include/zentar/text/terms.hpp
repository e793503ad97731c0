#pragma once
// Value types of clinical term tagging and the small word functions that the
// term lists and the tagger share.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zentar::text {

enum class TermKind { medicamento, enfermedad, anatomia, examen, procedimiento };

NLOHMANN_JSON_SERIALIZE_ENUM(TermKind, {
                                           {TermKind::medicamento, "medicamento"},
                                           {TermKind::enfermedad, "enfermedad"},
                                           {TermKind::anatomia, "anatomia"},
                                           {TermKind::examen, "examen"},
                                           {TermKind::procedimiento, "procedimiento"},
                                       })

// The kind's name as written in JSON.
std::string_view to_string(TermKind kind);

// One term found in a text. `term` is the text's own characters from `start`
// to `end`; positions count Unicode scalar values, `end` exclusive.
struct TermHit {
  std::string term;
  std::vector<std::string> alternatives;  // only drugs, examinations and procedures have any
  std::size_t start = 0;
  std::size_t end = 0;
  TermKind kind = TermKind::medicamento;

  bool operator==(const TermHit&) const = default;
};

// One word of a text being tagged. Positions are in characters; the byte
// offsets let the tagger read the characters between words without decoding
// the text again.
struct TextWord {
  std::string norm;
  std::string raw;
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t byte_start = 0;
  std::size_t byte_end = 0;
};

// One candidate that a dictated drug, examination or procedure may be taken for.
struct NearName {
  std::u32string chars;  // the normalised name
  std::u32string key;    // sound key of the name as written, as characters
  std::string name;      // the name as written in its list, shown to the user
};

namespace terms {

// The entry lines of a list text: lines split at line feeds (one trailing
// carriage return dropped), trimmed of Unicode white space, without blank
// lines and lines that start with "#". The views point into `text`.
std::vector<std::string_view> lines(std::string_view text);

// Full Unicode lower case, then the accented vowels folded; "ñ" stays.
std::string norm(std::string_view word);

// The gender and number forms of a normalised adjective: "derechas" gives
// derecho, derecha, derechos, derechas; "lateral" gives laterales; "breve" nothing.
std::vector<std::string> gender_number(std::string_view word);

// An ASCII digit; a word that begins with one.
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool begins_with_digit(std::string_view word) { return !word.empty() && is_digit(word.front()); }

// A list line joined by " y " or " mas " names a combination
// ("atorvastatina y ezetimiba"), never a single term: readers skip it.
constexpr bool is_combination(std::string_view line) {
  return line.find(" y ") != std::string_view::npos || line.find(" mas ") != std::string_view::npos;
}

// True for the upper-case roman numerals I to XII as written.
bool is_roman(std::string_view word);

// The words of a text: runs of letters and digits, a hyphen kept inside a
// word that has begun ("L4-L5", "CK-MB").
std::vector<TextWord> words(std::string_view text);

}  // namespace terms
}  // namespace zentar::text
