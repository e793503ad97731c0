// Which anatomy hits stand for the body part: a double-sense word ("radio",
// "frente", "mano") alone is kept only when something clinical stands near it.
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

using Span = std::pair<std::size_t, std::size_t>;  // first word, word count

// Spans sorted by first word, with the furthest end among each prefix, so
// "does some span start by x and end after y" costs one bisection.
class SpanIndex {
 public:
  explicit SpanIndex(std::vector<Span> spans) : spans_(std::move(spans)) {
    std::ranges::stable_sort(spans_, {}, &Span::first);
    std::size_t furthest = 0;
    for (const auto& [s, c] : spans_) furthest_.push_back(furthest = std::max(furthest, s + c));
  }
  // Some span with first word <= last and end > after.
  bool reaches(std::size_t last, std::size_t after) const {
    const auto upto = std::ranges::upper_bound(spans_, last, {}, &Span::first) - spans_.begin();
    return upto > 0 && furthest_[static_cast<std::size_t>(upto) - 1] > after;
  }
  // The same, leaving out the span `own`: spans that start before `lo` are
  // answered by the prefix, the few that start inside the window one by one.
  bool overlaps_other(std::size_t lo, std::size_t hi, Span own) const {
    if (lo > 0 && reaches(lo - 1, lo)) return true;
    auto it = std::ranges::lower_bound(spans_, lo, {}, &Span::first);
    for (; it != spans_.end() && it->first <= hi; ++it)
      if (*it != own) return true;
    return false;
  }

 private:
  std::vector<Span> spans_;
  std::vector<std::size_t> furthest_;
};

// The double-sense word itself, past one leading ordinal or roman numeral.
Span core(std::span<const TextWord> words, std::size_t i, std::size_t n) {
  if (n >= 2 && (ORDINAL_WORDS.contains(words[i].norm) || terms::is_roman(words[i].raw))) return {i + 1, n - 1};
  return {i, n};
}

// Anatomical whatever the context: a paired organ with its side, a word with no
// everyday sense, or a double-sense word followed by more than side words.
bool sure_anatomy(std::span<const TextWord> words, std::size_t i, std::size_t n) {
  const auto [j, m] = core(words, i, n);
  if (m >= 2 && PAIRED_ORGANS.contains(words[j].norm)) return true;
  if (!DOUBLE_SENSE_WORDS.contains(words[j].norm)) return true;
  for (std::size_t t = j + 1; t < j + m; ++t)
    if (!LATERALITY_WORDS.contains(words[t].norm)) return true;
  return false;
}

}  // namespace

std::vector<TermHit> TermTagger::keep_in_context(std::span<const PlacedHit> hits, std::span<const TextWord> words,
                                                 std::string_view text) const {
  const std::size_t n_words = words.size();
  const Boundaries bounds(words, text);
  const auto valid = [&](const PlacedHit& h) { return h.count > 0 && h.first + h.count <= n_words; };

  std::vector<Span> sure;
  for (const PlacedHit& h : hits)
    if (h.hit.kind == TermKind::anatomia && valid(h) && sure_anatomy(words, h.first, h.count))
      sure.emplace_back(h.first, h.count);
  const SpanIndex sure_index(std::move(sure));

  const auto keep = [&](const PlacedHit& h, const SpanIndex* kept) {
    if (h.hit.kind != TermKind::anatomia || !valid(h)) return true;
    const std::size_t i = h.first, n = h.count, l = i + n - 1;
    const TextWord& w = words[i];
    // "mamá" and "inglés" written with their accent are the mother and the language.
    if ((w.norm == "mama" || w.norm == "mamas" || w.norm == "ingles") && uni::to_lower(w.raw) != w.norm) return false;
    if (other_sense(words, bounds, i, n)) return false;
    if (sure_anatomy(words, i, n)) return true;

    // A bare double-sense word, perhaps with side words.
    if (words[l].byte_end < text.size() && text[words[l].byte_end] == ':') return true;  // a heading
    if (i >= 1 && !bounds.sentence_before(i) && is_anatomy_determiner(w.norm, words[i - 1].norm) &&
        bounds.blank_before(i) &&
        !(l + 1 < n_words && bounds.blank_before(l + 1) &&
          (words[l + 1].norm == "de" || words[l + 1].norm == "del")))
      return true;
    const auto [s0, s1] = bounds.sentence(i, l);
    if (n >= 2 && s1 - s0 <= 2) return true;  // a short phrase of its own
    const auto [lo, hi] = bounds.clause_window(i, l);
    for (std::size_t t = lo; t <= hi; ++t) {
      if (t >= i && t <= l) continue;
      if (CONTEXT_WORDS.contains(words[t].norm) || FINDING_ADJECTIVES.contains(words[t].norm)) return true;
    }
    if (sure_index.reaches(s1, s0)) return true;
    return kept && kept->overlaps_other(lo, hi, {i, n});
  };

  std::vector<Span> first_pass;
  for (const PlacedHit& h : hits)
    if (keep(h, nullptr)) first_pass.emplace_back(h.first, h.count);
  const SpanIndex kept(std::move(first_pass));

  std::vector<TermHit> out;
  for (const PlacedHit& h : hits)
    if (keep(h, &kept)) out.push_back(h.hit);
  return out;
}

}  // namespace zentar::text
