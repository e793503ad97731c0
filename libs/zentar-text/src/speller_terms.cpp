// Clinical term spelling: runs of one to three unknown words that sound like a
// term of the index are replaced by the term as listed.
#include <algorithm>
#include <array>

#include "speller_internal.hpp"
#include "zentar/base/unicode.hpp"
#include "zentar/base/utf8.hpp"
#include "zentar/text/numbers.hpp"
#include "zentar/text/spell.hpp"

namespace zentar::text::spell {

namespace unicode = base::unicode;
namespace utf8 = base::utf8;

namespace {

constexpr std::array<std::string_view, 27> FUNCTION_WORDS = {
    "punto", "coma", "puntos", "aparte", "párrafo", "línea", "paréntesis", "comillas", "y",
    "o",     "a",    "al",     "de",     "del",     "la",    "el",         "los",      "las",
    "un",    "una",  "con",    "sin",    "por",     "para",  "en",         "se",       "no",
};

bool is_function_word(std::string_view w) {
  return std::find(FUNCTION_WORDS.begin(), FUNCTION_WORDS.end(), w) != FUNCTION_WORDS.end();
}

// Function words that may be glued to the unknown word after them ("la mivudina").
bool is_glue_word(std::string_view w) {
  return is_function_word(w) && w != "y" && w != "o" && w != "no" && w != "con" && w != "sin";
}

// Allowed distance for a sound key of n bytes; short keys are never matched.
std::size_t tolerance(std::size_t n) {
  if (n <= 5) return 0;
  if (n <= 8) return 1;
  if (n <= 12) return 2;
  return 3;
}

void push_words(std::string_view term, Toks& out) {
  for (std::string_view w : unicode::split_white(term)) out.push_back(Tok::word(w));
}

}  // namespace

std::optional<std::string> Speller::matchable(const Tok& token) {
  if (!token.is_word() || token.text.empty()) return std::nullopt;
  std::string w = unicode::to_lower(token.text);
  bool letters = true;
  utf8::for_each(w, [&](char32_t c, std::size_t, std::size_t) { letters = letters && unicode::is_alphabetic(c); });
  if (!letters || is_function_word(w) || numbers::is_number_word(w)) return std::nullopt;
  return w;
}

std::optional<Closest> Speller::closest_term(std::string_view key, std::size_t limit) const {
  std::optional<Closest> best;
  for (const Term& t : *terms_) {
    const std::size_t diff = t.key.size() > key.size() ? t.key.size() - key.size() : key.size() - t.key.size();
    if (diff > limit) continue;
    const std::size_t d = levenshtein(t.key, key);
    if (d <= limit && (!best || d < best->distance)) {
      best = Closest{d, t.term};
      if (d == 0) break;
    }
  }
  return best;
}

std::optional<TermMatch> Speller::best_at(const Toks& tokens, std::size_t index) const {
  std::vector<signed char> accepted(tokens.size(), -1);
  return best_at(tokens, index, accepted);
}

// `accepted` remembers the checker's answer per token (-1: not asked yet), so a
// walk over the text asks once per word rather than once per window.
std::optional<TermMatch> Speller::best_at(const Toks& tokens, std::size_t index,
                                          std::vector<signed char>& accepted) const {
  std::optional<TermMatch> best;
  std::string joined;
  bool any_unknown = false;
  bool any_long = false;
  for (std::size_t k = 1; k <= 3 && index + k <= tokens.size(); ++k) {
    const std::size_t at = index + k - 1;
    const auto w = matchable(tokens[at]);
    if (!w) break;
    if (accepted[at] < 0) accepted[at] = accepts(tokens[at].text) || accepts(*w) ? 1 : 0;
    any_unknown = any_unknown || accepted[at] == 0;
    any_long = any_long || utf8::count(*w) > 3;
    joined += *w;
    if (!any_unknown || !any_long) continue;
    const std::string key = sound_key(joined);
    if (key.size() <= 5) continue;
    const auto c = closest_term(key, tolerance(key.size()));
    if (c && (!best || c->distance < best->distance)) best = TermMatch{c->distance, k, c->term};
  }
  return best;
}

Toks Speller::fix_terms(Toks tokens) const {
  Toks out;
  out.reserve(tokens.size());
  std::vector<signed char> accepted(tokens.size(), -1);
  std::size_t i = 0;
  while (i < tokens.size()) {
    const Tok& t = tokens[i];
    auto m = best_at(tokens, i, accepted);
    // A short known word in front ("el", "la") stays when the term fits as well without it.
    if (m && m->window >= 2 && t.is_word() && utf8::count(*t.lower()) <= 3 && is_known(t.text)) {
      const auto n = best_at(tokens, i + 1, accepted);
      if (n && n->distance <= m->distance) m.reset();
    }
    if (m) {
      push_words(m->term, out);
      i += m->window;
      continue;
    }
    if (t.is_word() && i + 1 < tokens.size()) {
      const std::string w = *t.lower();
      const auto n = is_glue_word(w) ? matchable(tokens[i + 1]) : std::nullopt;
      if (n && !is_known(*n)) {
        const std::string key = sound_key(w + *n);
        const auto c = closest_term(key, tolerance(key.size()));
        if (c && key.size() >= 6) {
          const auto b = best_at(tokens, i + 1, accepted);
          if (!b || c->distance < b->distance) {
            push_words(c->term, out);
            i += 2;
            continue;
          }
        }
      }
    }
    out.push_back(std::move(tokens[i]));
    ++i;
  }
  return out;
}

}  // namespace zentar::text::spell
