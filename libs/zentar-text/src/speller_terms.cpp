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

// Only a band of 2 * max + 1 cells per row is computed and the rows stop once
// they all exceed `max`: the term index is scanned for every window.
std::size_t levenshtein_within(std::string_view a, std::string_view b, std::size_t max) {
  const std::size_t n = a.size();
  const std::size_t m = b.size();
  const std::size_t over = max + 1;
  if ((n > m ? n - m : m - n) > max) return over;
  constexpr std::size_t CELLS = 128;
  if (m + 2 > CELLS) return std::min(levenshtein(a, b), over);
  std::array<std::size_t, CELLS> row_a{};
  std::array<std::size_t, CELLS> row_b{};
  std::size_t* prev = row_a.data();
  std::size_t* cur = row_b.data();
  for (std::size_t j = 0; j <= m + 1; ++j) prev[j] = j <= max ? j : over;
  for (std::size_t i = 1; i <= n; ++i) {
    const std::size_t lo = i > max ? i - max : 0;
    const std::size_t hi = std::min(m, i + max);
    cur[0] = i <= max ? i : over;
    if (lo > 0) cur[lo - 1] = over;
    std::size_t row_min = lo == 0 ? cur[0] : over;
    for (std::size_t j = std::max<std::size_t>(lo, 1); j <= hi; ++j) {
      const std::size_t sub = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      cur[j] = std::min({sub, cur[j - 1] + 1, prev[j] + 1, over});
      row_min = std::min(row_min, cur[j]);
    }
    cur[hi + 1] = over;
    if (row_min >= over) return over;
    std::swap(prev, cur);
  }
  return std::min(prev[m], over);
}

std::array<unsigned char, 32> byte_profile(std::string_view text) {
  std::array<unsigned char, 32> p{};
  for (const char c : text) {
    unsigned char& n = p[static_cast<unsigned char>(c) & 31u];
    if (n < 255) ++n;
  }
  return p;
}

// Each edit changes at most one count up and one down: the larger of the total
// surplus on either side is a lower bound of the distance.
std::size_t profile_gap(const std::array<unsigned char, 32>& a, const std::array<unsigned char, 32>& b) {
  // more + less is the sum of the differences, more - less the difference of the totals.
  int sum = 0;
  int total = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const int d = int{a[i]} - int{b[i]};
    sum += d < 0 ? -d : d;
    total += d;
  }
  return static_cast<std::size_t>((sum + (total < 0 ? -total : total)) / 2);
}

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
  // After a find only strictly closer terms count: on equal distance the first wins.
  std::size_t bound = limit;
  const auto profile = byte_profile(key);
  for (std::size_t i = 0; i < terms_->size(); ++i) {
    const Term& t = (*terms_)[i];
    const std::size_t diff = t.key.size() > key.size() ? t.key.size() - key.size() : key.size() - t.key.size();
    if (diff > bound || profile_gap((*profiles_)[i], profile) > bound) continue;
    const std::size_t d = levenshtein_within(t.key, key, bound);
    if (d <= bound) {
      best = Closest{d, t.term};
      if (d == 0) break;
      bound = d - 1;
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
    if (accepted[at] < 0) accepted[at] = accepts(tokens[at].text) || (*w != tokens[at].text && accepts(*w)) ? 1 : 0;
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
  // The rules below ask for the match after a word again at the next step: each index is searched once.
  std::vector<std::optional<std::optional<TermMatch>>> found(tokens.size() + 1);
  const auto best = [&](std::size_t at) -> const std::optional<TermMatch>& {
    if (!found[at]) found[at] = best_at(tokens, at, accepted);
    return *found[at];
  };
  std::size_t i = 0;
  while (i < tokens.size()) {
    const Tok& t = tokens[i];
    auto m = best(i);
    // A short known word in front ("el", "la") stays when the term fits as well without it.
    if (m && m->window >= 2 && t.is_word() && utf8::count(*t.lower()) <= 3 && is_known(t.text)) {
      const auto& n = best(i + 1);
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
          const auto& b = best(i + 1);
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
