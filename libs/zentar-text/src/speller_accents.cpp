// Accent restoration: unknown words take the dictionary's accented form; a noun
// after a determiner takes the one accepted accent on its third-last vowel group or earlier.
#include <algorithm>

#include "speller_internal.hpp"
#include "zentar/base/unicode.hpp"
#include "zentar/base/utf8.hpp"
#include "zentar/text/spell.hpp"

namespace zentar::text::spell {

namespace unicode = base::unicode;
namespace utf8 = base::utf8;

namespace {

// Longer words are not worth a suggestion search.
constexpr std::size_t MAX_SUGGEST_BYTES = 360;

bool is_acute(char32_t c) { return c == U'á' || c == U'é' || c == U'í' || c == U'ó' || c == U'ú'; }
bool is_plain_vowel(char32_t c) { return c == U'a' || c == U'e' || c == U'i' || c == U'o' || c == U'u'; }

char32_t acute_of(char32_t plain) {
  switch (plain) {
    case U'a': return U'á';
    case U'e': return U'é';
    case U'i': return U'í';
    case U'o': return U'ó';
    case U'u': return U'ú';
    default: return plain;
  }
}

// The plain vowel a character folds to (through the accent fold), or 0.
char32_t folded_vowel(char32_t c) {
  const std::u32string f = utf8::decode(strip_accents(utf8::encode(c)));
  return f.size() == 1 && is_plain_vowel(f[0]) ? f[0] : U'\0';
}

std::size_t count_acute(std::u32string_view s) { return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), is_acute)); }

// Upper case as the dictated word shows it: ASCII capitals, or from U+00C0 up
// with the Unicode upper-case property.
bool dictated_upper(char32_t c) { return (c >= U'A' && c <= U'Z') || (c >= 0xC0 && unicode::is_uppercase(c)); }

// The first character of a character's upper-case mapping.
char32_t first_upper(char32_t c) {
  const std::u32string u = utf8::decode(unicode::upper(c));
  return u.empty() ? c : u[0];
}

// A suggestion that only adds acute accents to the word.
bool adds_only_accents(std::string_view word, std::string_view suggestion) {
  const std::string s = unicode::to_lower(suggestion);
  const std::u32string w32 = utf8::decode(word);
  const std::u32string s32 = utf8::decode(s);
  return strip_accents(s) == strip_accents(word) && count_acute(s32) > count_acute(w32) && s32.size() == w32.size();
}

}  // namespace

// Accent-only suggestions for a lower-cased word, best first. A qualifying
// suggestion differs from the word only in added acute accents, so each
// single-accent variant is checked against the dictionary directly (also in
// capitalised form, for names such as "Bogotá"); the checker's own ranking,
// which is far slower, is asked only to order two or more of them.
std::vector<std::string> Speller::accent_suggestions(const std::string& word) const {
  const std::u32string w = utf8::decode(word);
  std::vector<std::string> found;
  for (std::size_t p = 0; p < w.size(); ++p) {
    const char32_t v = folded_vowel(w[p]);
    if (!v || is_acute(w[p])) continue;
    std::u32string variant = w;
    variant[p] = acute_of(v);
    const std::string text = utf8::encode(variant);
    std::u32string capital = variant;
    capital[0] = first_upper(capital[0]);
    if (accepts(text) || accepts(utf8::encode(capital))) found.push_back(text);
  }
  if (found.size() < 2) return found;
  std::vector<std::string> ranked;
  {
    std::lock_guard g(checker_->lock);
    for (auto& s : checker_->hunspell->suggest(word)) {
      std::string lower = unicode::to_lower(s);
      if (std::find(found.begin(), found.end(), lower) != found.end() &&
          std::find(ranked.begin(), ranked.end(), lower) == ranked.end()) {
        ranked.push_back(std::move(lower));
      }
    }
  }
  for (auto& f : found) {
    if (std::find(ranked.begin(), ranked.end(), f) == ranked.end()) ranked.push_back(std::move(f));
  }
  return ranked;
}

std::optional<std::string> Speller::accent_fix(std::string_view word) const {
  const std::string key(word);
  {
    std::lock_guard g(cache_->lock);
    if (const auto it = cache_->map.find(key); it != cache_->map.end()) return it->second;
  }
  std::optional<std::string> answer;
  if (key.size() <= MAX_SUGGEST_BYTES && utf8::valid(key) && !key.empty()) {
    checker_->lookups.fetch_add(1);
    for (const auto& s : accent_suggestions(key)) {
      if (adds_only_accents(key, s)) {
        answer = unicode::to_lower(s);
        break;
      }
    }
  }
  std::lock_guard g(cache_->lock);
  if (cache_->map.size() >= CACHE_LIMIT) cache_->map.clear();
  cache_->map.insert_or_assign(key, answer);
  return answer;
}

Toks Speller::fix_accents(Toks tokens) const {
  for (Tok& t : tokens) {
    if (!t.is_word()) continue;
    const std::u32string w = utf8::decode(t.text);
    // All-capital words ("EPOC", "TAC") are abbreviations and stay.
    if (w.size() < 4 || !std::all_of(w.begin(), w.end(), [](char32_t c) { return unicode::is_alphabetic(c); }) ||
        std::all_of(w.begin(), w.end(), [](char32_t c) { return unicode::is_uppercase(c); }) || is_known(t.text)) {
      continue;
    }
    const auto fix = accent_fix(unicode::to_lower(t.text));
    if (!fix) continue;
    const std::u32string f = utf8::decode(*fix);
    // Full lower-casing can change the length ("İ"); the letters could no longer
    // be paired, so such a word is kept rather than cut.
    if (f.size() != w.size()) continue;
    std::u32string out;
    for (std::size_t i = 0; i < f.size(); ++i) out.push_back(dictated_upper(w[i]) ? first_upper(f[i]) : f[i]);
    t.text = utf8::encode(out);
  }
  return tokens;
}

Toks Speller::fix_noun_accents(Toks tokens) const {
  const auto optional = optional_accent_words();
  const auto dets = determiners();
  Toks out;
  out.reserve(tokens.size());
  for (Tok& t : tokens) {
    const bool after_determiner = t.is_word() && !out.empty() && out.back().is_word() &&
                                  std::find(dets.begin(), dets.end(), *out.back().lower()) != dets.end();
    if (!after_determiner) {
      out.push_back(std::move(t));
      continue;
    }
    // No dictionary word is this long; spare the checker one call per letter.
    if (t.text.size() > MAX_SUGGEST_BYTES) {
      out.push_back(std::move(t));
      continue;
    }
    const std::u32string d = utf8::decode(t.text);
    const bool lower_tail = !d.empty() && std::all_of(d.begin() + 1, d.end(), [](char32_t c) {
      return (c >= U'a' && c <= U'z') || unicode::is_lowercase(c);
    });
    const std::string w = unicode::to_lower(t.text);
    if (!lower_tail || strip_accents(t.text) != t.text ||
        std::find(optional.begin(), optional.end(), w) != optional.end()) {
      out.push_back(std::move(t));
      continue;
    }
    const std::u32string c = utf8::decode(w);
    const bool known = accepts(w);
    std::optional<std::u32string> only;
    std::size_t candidates = 0;
    for (std::size_t p = 0; p + 1 < c.size() && candidates < 2; ++p) {
      std::size_t groups = 0;
      for (std::size_t q = p + 1; q < c.size(); ++q) {
        if (is_plain_vowel(c[q]) && (q == p + 1 || !is_plain_vowel(c[q - 1]))) ++groups;
      }
      if (groups < 2) continue;
      // "i" or "u" before a vowel of a known word belongs to a diphthong.
      if (known && (c[p] == U'i' || c[p] == U'u') && is_plain_vowel(c[p + 1])) continue;
      if (!is_plain_vowel(c[p])) continue;
      std::u32string variant = c;
      variant[p] = acute_of(c[p]);
      if (accepts(utf8::encode(variant))) {
        ++candidates;
        only = std::move(variant);
      }
    }
    if (candidates == 1) {
      if (dictated_upper(d[0])) {
        const std::string head = unicode::upper((*only)[0]);
        t.text = head + utf8::encode(std::u32string_view(*only).substr(1));
      } else {
        t.text = utf8::encode(*only);
      }
    }
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace zentar::text::spell
