#include "tagger_near.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "zentar/base/utf8.hpp"
#include "zentar/text/spell.hpp"

namespace zentar::text {

namespace utf8 = base::utf8;

namespace {

// Edit distance over characters against one fixed sequence, by the
// bit-parallel method of Myers (in Hyyrö's form for whole sequences): one pass
// over the other sequence with 64-bit words. The near-name search compares a
// hit with a thousand names, so the table method would dominate tagging.
// Sequences longer than 64 characters fall back to the two-row table.
class Pattern {
 public:
  explicit Pattern(std::u32string_view p) : p_(p) {
    if (p.size() > 64) return;
    for (std::size_t i = 0; i < p.size(); ++i) {
      const std::uint64_t bit = std::uint64_t{1} << i;
      if (p[i] < LOW) {
        low_[p[i]] |= bit;
      } else {
        auto it = std::ranges::find(high_, p[i], &std::pair<char32_t, std::uint64_t>::first);
        if (it == high_.end()) {
          high_.emplace_back(p[i], bit);
        } else {
          it->second |= bit;
        }
      }
    }
  }

  std::size_t size() const { return p_.size(); }

  std::size_t distance(std::u32string_view t) const {
    const std::size_t m = p_.size();
    if (m == 0) return t.size();
    if (m > 64) return table_distance(p_, t);
    const std::uint64_t last = std::uint64_t{1} << (m - 1);
    std::uint64_t pv = ~std::uint64_t{0}, mv = 0;
    std::size_t score = m;
    for (const char32_t c : t) {
      const std::uint64_t eq = peq(c);
      const std::uint64_t xv = eq | mv;
      const std::uint64_t xh = (((eq & pv) + pv) ^ pv) | eq;
      std::uint64_t ph = mv | ~(xh | pv);
      std::uint64_t mh = pv & xh;
      if (ph & last) ++score;
      if (mh & last) --score;
      ph = (ph << 1) | 1;
      mh <<= 1;
      pv = mh | ~(xv | ph);
      mv = ph & xv;
    }
    return score;
  }

 private:
  static constexpr char32_t LOW = 256;

  std::uint64_t peq(char32_t c) const {
    if (c < LOW) return low_[c];
    for (const auto& [h, bits] : high_)
      if (h == c) return bits;
    return 0;
  }

  static std::size_t table_distance(std::u32string_view a, std::u32string_view b) {
    std::vector<std::size_t> prev(b.size() + 1), cur(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
      cur[0] = i;
      for (std::size_t j = 1; j <= b.size(); ++j)
        cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      std::swap(prev, cur);
    }
    return prev[b.size()];
  }

  std::u32string_view p_;
  std::array<std::uint64_t, LOW> low_{};
  std::vector<std::pair<char32_t, std::uint64_t>> high_;
};

float similarity(std::size_t distance, std::size_t longer) {
  return 1.0f - static_cast<float>(distance) / static_cast<float>(std::max<std::size_t>(longer, 1));
}

// The largest distance whose similarity still reaches `threshold`, computed
// with the same single-precision steps as the similarity itself.
std::size_t distance_limit(std::size_t longer, float threshold) {
  // Start from the real-valued bound and settle it with the exact steps.
  auto d = std::min(longer, static_cast<std::size_t>((1.0f - threshold) * static_cast<float>(longer)));
  while (d > 0 && similarity(d, longer) < threshold) --d;
  while (d < longer && similarity(d + 1, longer) >= threshold) ++d;
  return d;
}

// The similarity of a name and the pattern when it reaches `threshold`,
// otherwise nothing.
std::optional<float> similar_enough(const Pattern& pattern, std::u32string_view name, float threshold) {
  const std::size_t longer = std::max(pattern.size(), name.size());
  if (similarity(0, longer) < threshold) return std::nullopt;
  const std::size_t limit = distance_limit(longer, threshold);
  const std::size_t gap = pattern.size() > name.size() ? pattern.size() - name.size() : name.size() - pattern.size();
  if (gap > limit) return std::nullopt;
  const std::size_t d = pattern.distance(name);
  if (d > limit) return std::nullopt;
  return similarity(d, longer);
}

}  // namespace

float name_similarity(std::u32string_view a, std::u32string_view b) {
  return similarity(Pattern(a).distance(b), std::max(a.size(), b.size()));
}

std::vector<std::string> near_names(std::string_view word, std::span<const NearName> list,
                                    const Confusions& confusions) {
  const std::string folded = terms::norm(word);
  const std::u32string w = utf8::decode(folded);
  if (w.size() < 5) return {};
  const std::u32string k = utf8::decode(spell::sound_key(word));
  const Pattern by_chars(w), by_key(k);

  struct Candidate {
    float score;
    const std::string* name;
  };
  std::vector<Candidate> candidates;
  for (const NearName& entry : list) {
    if (entry.chars == w) continue;
    const std::size_t gap = entry.chars.size() > w.size() ? entry.chars.size() - w.size() : w.size() - entry.chars.size();
    if (gap > 4) continue;
    const bool prefix = entry.chars.size() >= 3 && std::equal(w.begin(), w.begin() + 3, entry.chars.begin());
    // Only the similarities that reach the threshold are worked out in full;
    // the larger of the two decides, so a lower one never matters.
    const float threshold = prefix ? 0.45f : 0.6f;
    const auto by_spelling = similar_enough(by_chars, entry.chars, threshold);
    const auto by_sound = similar_enough(by_key, entry.key, threshold);
    if (!by_spelling && !by_sound) continue;
    const float s = std::max(by_spelling.value_or(0.0f), by_sound.value_or(0.0f));
    candidates.push_back({prefix ? s + 0.1f : s, &entry.name});
  }
  std::ranges::stable_sort(candidates, [](const Candidate& a, const Candidate& b) {
    if (a.score != b.score) return a.score > b.score;
    return *a.name < *b.name;
  });

  std::vector<std::string> out;
  std::vector<std::string> out_folded;
  if (const auto it = confusions.find(folded); it != confusions.end()) out = it->second;
  for (const std::string& name : out) out_folded.push_back(terms::norm(name));
  for (const Candidate& c : candidates) {
    if (out.size() >= 3) break;
    std::string f = terms::norm(*c.name);
    if (std::ranges::find(out_folded, f) != out_folded.end()) continue;
    out.push_back(*c.name);
    out_folded.push_back(std::move(f));
  }
  return out;
}

}  // namespace zentar::text
