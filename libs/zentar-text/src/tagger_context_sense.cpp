// Everyday senses of double-sense words: a person called Iris, the radio one
// listens to, the English language, years written without "ñ", a figurative
// right hand, a front, an appendix of a document, a mother.
#include <optional>

#include "zentar/base/unicode.hpp"
#include "zentar/base/utf8.hpp"
#include "tagger_context.hpp"
#include "tagger_tables.hpp"

namespace zentar::text {

namespace uni = base::unicode;
namespace utf8 = base::utf8;
using namespace terms::tables;

namespace {

bool one_of(std::string_view w, std::initializer_list<std::string_view> words) {
  for (const std::string_view x : words)
    if (w == x) return true;
  return false;
}

}  // namespace

bool other_sense(std::span<const TextWord> words, const Boundaries& bounds, std::size_t i, std::size_t n) {
  const std::size_t total = words.size();
  if (n == 0 || i >= total || n > total - i) return false;
  const std::string_view w = words[i].norm;
  const bool inside = i >= 1 && !bounds.sentence_before(i);
  const std::string_view prev = inside ? std::string_view(words[i - 1].norm) : std::string_view();
  const std::string_view prev2 =
      (i >= 2 && inside && !bounds.sentence_before(i - 1)) ? std::string_view(words[i - 2].norm) : std::string_view();
  // The k-th word after the hit, within its clause.
  const auto after = [&](std::size_t k) -> std::optional<std::string_view> {
    const std::size_t t = i + n + k;
    if (t >= total) return std::nullopt;
    for (std::size_t u = i + n; u <= t; ++u)
      if (bounds.clause_before(u)) return std::nullopt;
    return words[t].norm;
  };
  const auto after_in = [&](std::size_t k, const auto& table) {
    const auto a = after(k);
    return a && table.contains(*a);
  };
  const auto after_is = [&](std::size_t k, std::initializer_list<std::string_view> options) {
    const auto a = after(k);
    return a && one_of(*a, options);
  };

  if (n == 1 && DOUBLE_SENSE_WORDS.contains(w)) {
    if (i + 1 < total && REPORTING_VERBS.contains(words[i + 1].norm)) return true;  // "Iris dice que"
    const char32_t first = utf8::split_first(words[i].raw).first;
    if (inside && uni::is_uppercase(first)) return true;  // a name in mid-sentence
    if (PERSON_TITLES.contains(prev)) return true;        // "la señora Iris"
  }

  if (w == "frente") return one_of(prev, {"el", "al", "un", "del"});
  if (w == "anexo" || w == "anexos") {
    if (i + n >= total) return false;
    const std::string_view next = words[i + n].raw;
    return terms::begins_with_digit(next) || terms::is_roman(next);
  }
  if (w == "radio" || w == "radios")
    return one_of(prev, {"la", "las", "una", "esa", "esta", "por"}) || RADIO_WORDS.contains(prev) ||
           RADIO_WORDS.contains(prev2);

  if (w == "ingles" && n == 1) {
    if (LANGUAGE_WORDS.contains(prev) || LANGUAGE_NAMES.contains(prev)) return true;
    if (one_of(prev, {"e", "y", "en", "de"}) && (LANGUAGE_WORDS.contains(prev2) || LANGUAGE_NAMES.contains(prev2)))
      return true;
    if (after_in(0, LANGUAGE_FOLLOWERS)) return true;
    return after_is(0, {"y"}) && after_in(1, LANGUAGE_NAMES);
  }

  if ((w == "brazo" || w == "mano") && n == 2) {
    if (!LATERALITY_WORDS.contains(words[i + 1].norm)) return false;
    if (one_of(prev, {"su", "mi", "tu"}) && one_of(prev2, {"es", "era", "fue", "ser", "sera", "como", "seria"}))
      return true;  // "es mi mano derecha"
    if (i + 2 >= total || bounds.clause_before(i + 2) || !one_of(words[i + 2].norm, {"de", "del"})) return false;
    return after_in(1, PERSONS_AND_ROLES) || after_in(2, PERSONS_AND_ROLES);  // "la mano derecha del gerente"
  }

  if ((w == "ano" || w == "anos") && n == 1) {
    if (terms::begins_with_digit(prev) || NUMERAL_WORDS.contains(prev)) return true;  // "5 anos", "hace anos"
    if (i + 1 >= total || bounds.clause_before(i + 1)) return false;
    if (TIME_WORDS.contains(words[i + 1].norm)) return true;  // "el ano pasado"
    return words[i + 1].norm == "de" && after_is(1, {"edad"});
  }

  if (w == "mama" && n == 1) {
    const bool side_or_finding = after_in(0, LATERALITY_WORDS) || after_in(0, FINDING_ADJECTIVES);
    const bool child = after_is(0, {"de", "del"}) && (after_in(1, CHILD_WORDS) || after_in(2, CHILD_WORDS));
    bool family = prev == "la" && prev2 == "por";
    for (std::size_t k = 0; k <= 5 && !family; ++k) family = after_in(k, FAMILY_WORDS);
    if (side_or_finding) return false;
    if (one_of(prev, {"mi", "tu", "su", "mis", "sus", "nuestra", "nuestras"})) return true;
    if (child || family) return true;
    return after_in(0, REPORTING_VERBS) || after_in(1, REPORTING_VERBS) || after_in(2, REPORTING_VERBS);
  }
  return false;
}

}  // namespace zentar::text
