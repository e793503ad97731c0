// Anatomy compounds: dictated anatomy is often longer than any list entry
// ("borde de la tibia", "vértebras L4-L5", "primer molar", "ligamento de Treitz").
#include <algorithm>
#include <utility>

#include "zentar/base/unicode.hpp"
#include "zentar/base/utf8.hpp"
#include "tagger_context.hpp"
#include "tagger_tables.hpp"

namespace zentar::text {

namespace uni = base::unicode;
namespace utf8 = base::utf8;
using namespace terms::tables;

namespace {

// A spinal letter and one or two digits ("L4", "c7", "T12"); returns the
// length read, or 0.
std::size_t level_part(std::string_view s) {
  if (s.empty()) return 0;
  const char letter = s.front();
  if (std::string_view("CTLSctls").find(letter) == std::string_view::npos) return 0;
  std::size_t k = 1;
  while (k < s.size() && k < 3 && terms::is_digit(s[k])) ++k;
  return k > 1 ? k : 0;
}

// "L4", "L4-L5", "C5-6", "T12-L1".
bool vertebral_level(std::string_view raw) {
  const std::size_t head = level_part(raw);
  if (head == 0) return false;
  if (head == raw.size()) return true;
  if (raw[head] != '-') return false;
  const std::string_view rest = raw.substr(head + 1);
  if (rest.empty()) return false;
  if (std::ranges::all_of(rest, terms::is_digit)) return true;
  return level_part(rest) == rest.size();
}

// A proper name after "de": "Treitz", "Ándres"; lower case is no name.
bool starts_upper(std::string_view raw) {
  if (raw.empty()) return false;
  const char32_t c = utf8::split_first(raw).first;
  return (c >= U'A' && c <= U'Z') || (c >= 0xC0 && uni::is_uppercase(c));
}

bool is_de(std::string_view norm) { return norm == "de" || norm == "del"; }

}  // namespace

std::vector<PlacedHit> TermTagger::compose_anatomy(std::span<const TextWord> words, std::string_view text,
                                                   std::vector<PlacedHit> hits,
                                                   const std::vector<bool>& skipped) const {
  const std::size_t n = words.size();
  const Boundaries bounds(words, text);
  std::vector<char> taken(n), in_anatomy(n);
  std::vector<std::size_t> anatomy_end(n, 0);  // 0: no anatomy hit begins here
  for (const PlacedHit& h : hits) {
    const std::size_t stop = std::min(h.first + h.count, n);
    if (h.first >= stop) continue;
    const bool anatomy = h.hit.kind == TermKind::anatomia;
    for (std::size_t t = h.first; t < stop; ++t) (anatomy ? in_anatomy : taken)[t] = 1;
    if (anatomy) anatomy_end[h.first] = stop;
  }
  for (std::size_t t = 0; t < n && t < skipped.size(); ++t)
    if (skipped[t]) taken[t] = 1;

  const auto joined = [&](std::size_t t) { return bounds.blank_before(t); };  // words t-1 and t
  const auto joinable = [&](std::size_t j) { return j > 0 && j < n && !taken[j] && !in_anatomy[j] && joined(j); };
  const auto begins = [&](std::size_t j) { return j < n && anatomy_end[j] != 0; };
  const auto norm = [&](std::size_t j) -> std::string_view { return words[j].norm; };

  std::vector<std::pair<std::size_t, std::size_t>> compounds;
  std::size_t i = 0;
  while (i < n) {
    std::size_t end = 0;
    if (begins(i)) {
      end = anatomy_end[i];
    } else if (!taken[i] && !in_anatomy[i] && HEAD_WORDS.contains(norm(i))) {
      end = i + 1;
    } else {
      ++i;
      continue;
    }
    const std::string_view head = norm(i);
    const bool specific = !DOUBLE_SENSE_WORDS.contains(head) && !REGION_NOUNS.contains(head);
    const bool takes_any = MODIFIER_HEADS.contains(head);
    const bool numbered = NUMBERED_HEADS.contains(head);
    // "pares craneales III", "par II de ...": a roman numeral after a numbered head.
    const auto numbered_roman = [&](std::size_t j) {
      if (!numbered || !joinable(j) || !terms::is_roman(words[j].raw)) return false;
      if (i + 1 < end) return true;
      if (joinable(j + 1) && is_modifier(norm(j + 1), true)) return true;
      return j + 1 < n && joined(j + 1) && is_de(norm(j + 1)) && (begins(j + 2) || begins(j + 3));
    };

    bool grew = false;
    for (;;) {
      // Head word and an anatomy hit: "hueso fémur".
      if (HEAD_WORDS.contains(head) && end == i + 1 && end < n && joined(end) && begins(end)) {
        end = anatomy_end[end];
        grew = true;
        continue;
      }
      // A modifier, a vertebral level or a numeral.
      if (joinable(end)) {
        const std::string_view w = norm(end);
        const bool roman = numbered_roman(end);
        if ((is_modifier(w, specific) && (takes_any || !EVERYDAY_ADJECTIVES.contains(w))) ||
            vertebral_level(words[end].raw) || roman) {
          if (roman && end + 2 < n && joined(end + 1) && (norm(end + 1) == "y" || norm(end + 1) == "a") &&
              joinable(end + 2) && terms::is_roman(words[end + 2].raw))
            end += 3;
          else
            end += 1;
          grew = true;
          continue;
        }
      }
      // A modifier that opens another anatomy term.
      if (begins(i) && end < n && joined(end) && tables_.modifier_words.contains(norm(end)) &&
          !LATERALITY_WORDS.contains(norm(end)) && begins(end) && anatomy_end[end] - end >= 2) {
        end = anatomy_end[end];
        grew = true;
        continue;
      }
      // A "de" phrase.
      if (end > 0 && end < n && joined(end) && is_de(norm(end)) && !LATERALITY_WORDS.contains(norm(end - 1))) {
        std::size_t a = end + 1;
        if (a < n && joined(a) && ARTICLES.contains(norm(a))) ++a;
        if (a < n && joined(a) && ORDINAL_WORDS.contains(norm(a))) ++a;
        const bool eponym_head = (begins(i) && anatomy_end[i] - i >= 2) || (end - i >= 2 && specific) ||
                                 EPONYM_HEADS.contains(head);
        if (eponym_head && a < n && joined(a) && starts_upper(words[a].raw) && !taken[a] &&
            utf8::count(norm(a)) >= 4) {
          end = a + 1;
          grew = true;
          continue;
        }
        if (a < n && begins(a) && joined(a)) {
          end = anatomy_end[a];
          grew = true;
          continue;
        }
        if (joinable(a) && HEAD_WORDS.contains(norm(a)) && joinable(a + 1) &&
            is_modifier(norm(a + 1), !REGION_NOUNS.contains(norm(a)))) {
          end = a + 2;
          grew = true;
          continue;
        }
        if (end - i >= 2 && joinable(a) && HEAD_WORDS.contains(norm(a)) && !REGION_NOUNS.contains(norm(a)) &&
            !DOUBLE_SENSE_WORDS.contains(norm(a))) {
          end = a + 1;
          grew = true;
          continue;
        }
      }
      break;
    }

    // An ordinal before the compound ("primer molar"), or a numeral before a pair.
    const bool before = i > 0 &&
                        (ORDINAL_WORDS.contains(norm(i - 1)) ||
                         (terms::is_roman(words[i - 1].raw) && (head == "par" || head == "pares"))) &&
                        joined(i) && !taken[i - 1] && !in_anatomy[i - 1] &&
                        (compounds.empty() || compounds.back().second < i);
    if (grew) {
      compounds.emplace_back(before ? i - 1 : i, end);
      i = end;
    } else if (before && begins(i)) {
      compounds.emplace_back(i - 1, end);
      i = end;
    } else {
      ++i;
    }
  }
  if (compounds.empty()) return hits;

  // Compounds never overlap and come in text order.
  const auto inside = [&](const PlacedHit& h) {
    auto it = std::ranges::upper_bound(compounds, h.first, {}, &std::pair<std::size_t, std::size_t>::first);
    if (it == compounds.begin()) return false;
    --it;
    return h.first + h.count <= it->second;
  };
  std::erase_if(hits, inside);
  for (const auto& [s, e] : compounds) {
    TermHit hit;
    hit.start = words[s].start;
    hit.end = words[e - 1].end;
    hit.kind = TermKind::anatomia;
    hit.term = utf8::sanitize(text.substr(words[s].byte_start, words[e - 1].byte_end - words[s].byte_start));
    hits.push_back(PlacedHit{std::move(hit), s, e - s});
  }
  std::ranges::stable_sort(hits, {}, &PlacedHit::first);
  return hits;
}

bool TermTagger::is_modifier(std::string_view word, bool guess) const {
  if (FINDING_ADJECTIVES.contains(word)) return false;
  if (tables_.modifier_words.contains(word)) return true;

  // Byte offset of each character, so suffixes can be taken by character count.
  std::vector<std::size_t> at;
  utf8::for_each(word, [&](char32_t, std::size_t begin, std::size_t) { at.push_back(begin); });
  const std::size_t chars = at.size();

  // A prefixed form of a known modifier.
  for (std::size_t p = 3; p + 5 <= chars; ++p)
    if (tables_.modifier_words.contains(word.substr(at[p]))) return true;

  const bool everyday = EVERYDAY_ADJECTIVES.contains(word);
  // An adjective built on an anatomical noun: "vertebral" from "vertebra".
  if (!everyday) {
    std::string stem;
    for (std::size_t p = 0; p + 6 <= chars; ++p) {
      const std::string_view suffix = word.substr(at[p]);
      for (const std::string_view ending : ADJECTIVE_ENDINGS) {
        if (!suffix.ends_with(ending) || chars - p - ending.size() < 4) continue;
        for (const std::string_view noun : NOUN_ENDINGS) {
          stem.assign(suffix.substr(0, suffix.size() - ending.size()));
          stem += noun;
          if (tables_.anatomy_words.contains(stem)) return true;
        }
      }
    }
  }
  if (guess && chars >= 5 && !everyday)
    for (const std::string_view ending : GUESS_ENDINGS.words())
      if (word.ends_with(ending)) return true;
  return false;
}

}  // namespace zentar::text
