#include "zentar/text/tagger.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "zentar/base/unicode.hpp"
#include "zentar/base/utf8.hpp"
#include "zentar/data/data.hpp"
#include "zentar/text/spell.hpp"
#include "zentar/text/tagger_tables.hpp"

namespace zentar::text {

namespace uni = base::unicode;
namespace utf8 = base::utf8;
using namespace terms::tables;

namespace {

constexpr char KEY_SEP = '\n';

std::string join_norm(const std::vector<std::string_view>& words, char sep) {
  std::string key;
  for (std::size_t k = 0; k < words.size(); ++k) {
    if (k) key += sep;
    key += terms::norm(words[k]);
  }
  return key;
}

std::vector<std::string_view> split_key(std::string_view key) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t sep = key.find(KEY_SEP, pos);
    out.push_back(key.substr(pos, sep == std::string_view::npos ? std::string_view::npos : sep - pos));
    if (sep == std::string_view::npos) return out;
    pos = sep + 1;
  }
}

bool all_alphabetic(std::string_view word) {
  bool all = true;
  utf8::for_each(word, [&](char32_t c, std::size_t, std::size_t) { all = all && uni::is_alphabetic(c); });
  return all;
}

// Confusable pairs, entered in both directions, partners in line order.
void read_pairs(std::string_view text, Confusions& into, std::vector<std::string_view>* names) {
  for (const std::string_view line : terms::lines(text)) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    const std::string_view a = uni::trim(line.substr(0, tab));
    const std::string_view b = uni::trim(line.substr(tab + 1));
    into[terms::norm(a)].emplace_back(b);
    into[terms::norm(b)].emplace_back(a);
    if (names) {
      names->push_back(a);
      names->push_back(b);
    }
  }
}

// Everyday phrases by their first word, each bucket in table order, so the
// first phrase that matches at a position is the table's first match.
struct IdiomIndex {
  std::unordered_map<std::string_view, std::vector<std::vector<std::string_view>>> by_first;

  IdiomIndex() {
    for (const std::string_view phrase : IDIOMS) {
      std::vector<std::string_view> words;
      std::size_t pos = 0;
      for (;;) {
        const std::size_t sp = phrase.find(' ', pos);
        words.push_back(phrase.substr(pos, sp == std::string_view::npos ? std::string_view::npos : sp - pos));
        if (sp == std::string_view::npos) break;
        pos = sp + 1;
      }
      by_first[words.front()].push_back(std::move(words));
    }
  }

  // Number of words of the first phrase that matches at p, or 0.
  std::size_t match(std::span<const TextWord> words, std::size_t p) const {
    const auto it = by_first.find(words[p].norm);
    if (it == by_first.end()) return 0;
    for (const auto& phrase : it->second) {
      if (phrase.size() > words.size() - p) continue;
      bool all = true;
      for (std::size_t k = 1; k < phrase.size() && all; ++k) all = words[p + k].norm == phrase[k];
      if (all) return phrase.size();
    }
    return 0;
  }
};

const IdiomIndex& idioms() {
  static const IdiomIndex index;
  return index;
}

bool begins_with_digit(std::string_view raw) { return !raw.empty() && raw.front() >= '0' && raw.front() <= '9'; }

}  // namespace

void TermTagger::insert(std::string key, std::size_t words, TermKind kind) {
  longest_ = std::max(longest_, words);
  terms_.insert_or_assign(std::move(key), kind);
}

TermTagger::TermTagger(const TermLists& lists) {
  // The official lists, by their first column.
  const std::pair<std::string_view, TermKind> official[] = {
      {lists.anatomia, TermKind::anatomia},      {lists.enfermedades, TermKind::enfermedad},
      {lists.examenes, TermKind::examen},        {lists.procedimientos, TermKind::procedimiento},
      {lists.marcas, TermKind::medicamento},
  };
  for (const auto& [text, kind] : official) {
    for (const std::string_view line : terms::lines(text)) {
      const auto words = uni::split_white(line.substr(0, line.find('\t')));
      if (!words.empty()) insert(join_norm(words, KEY_SEP), words.size(), kind);
    }
  }

  read_pairs(lists.confusiones_examenes, exam_confusions_, nullptr);
  // Each look-alike drug name is a drug term as a whole, blanks and all.
  std::vector<std::string_view> drug_pair_names;
  read_pairs(lists.confusiones_medicamentos, drug_confusions_, &drug_pair_names);
  for (const std::string_view name : drug_pair_names) terms_.insert_or_assign(terms::norm(name), TermKind::medicamento);

  // The hand lists, read later so that they win over the official ones.
  const std::pair<std::string_view, TermKind> hand[] = {
      {lists.anatomia_inicial, TermKind::anatomia},
      {lists.anatomia_dictada, TermKind::anatomia},
      {lists.enfermedades_frecuentes, TermKind::enfermedad},
      {lists.examenes_inicial, TermKind::examen},
      {lists.procedimientos_inicial, TermKind::procedimiento},
      {lists.medicamentos, TermKind::medicamento},
      {lists.medicamentos_locales, TermKind::medicamento},
  };
  for (const auto& [text, kind] : hand) {
    for (const std::string_view line : terms::lines(text)) {
      // A combination of drugs is no single drug and offers no single name.
      if (kind == TermKind::medicamento &&
          (line.find(" y ") != std::string_view::npos || line.find(" mas ") != std::string_view::npos))
        continue;
      const auto words = uni::split_white(line);
      std::string key = join_norm(words, KEY_SEP);
      if (kind == TermKind::examen || kind == TermKind::procedimiento) {
        exam_names_.push_back(NearName{utf8::decode(join_norm(words, ' ')), utf8::decode(spell::sound_key(line)), std::string(line)});
      }
      insert(std::move(key), words.size(), kind);
      if (kind != TermKind::medicamento) continue;
      // The drug without its salt or form words, when one word is left.
      std::string_view single;
      std::size_t left = 0;
      for (const std::string_view w : words) {
        if (SALT_WORDS.contains(terms::norm(w))) continue;
        single = w;
        ++left;
      }
      if (left != 1) continue;
      std::string single_norm = terms::norm(single);
      terms_.insert_or_assign(single_norm, TermKind::medicamento);
      drug_names_.push_back(NearName{utf8::decode(single_norm), utf8::decode(spell::sound_key(single)), std::string(single)});
    }
  }

  // Words that follow an anatomical head in the lists, with their other
  // gender and number forms, and the side words.
  for (const auto& [key, kind] : terms_) {
    if (kind != TermKind::anatomia) continue;
    const auto words = split_key(key);
    if (words.size() == 1) {
      const std::string_view w = words.front();
      if (utf8::count(w) >= 5 && !DOUBLE_SENSE_WORDS.contains(w) && !REGION_NOUNS.contains(w))
        anatomy_words_.emplace(w);
      continue;
    }
    for (std::size_t k = 1; k < words.size(); ++k) {
      const std::string_view w = words[k];
      if (CONNECTOR_WORDS.contains(w)) break;
      if (utf8::count(w) < 4 || !all_alphabetic(w)) continue;
      modifier_words_.emplace(w);
      for (std::string& form : terms::gender_number(w)) modifier_words_.insert(std::move(form));
    }
  }
  for (const std::string_view w : LATERALITY_WORDS.words()) modifier_words_.emplace(w);
}

TermTagger TermTagger::builtin() {
  std::array<std::string_view, TERM_LIST_FILES.size()> texts{};
  for (std::size_t k = 0; k < texts.size(); ++k) texts[k] = data::text(TERM_LIST_FILES[k]);
  return TermTagger(TermLists{texts[0], texts[1], texts[2], texts[3], texts[4], texts[5], texts[6], texts[7], texts[8],
                              texts[9], texts[10], texts[11], texts[12], texts[13]});
}

std::optional<TermKind> TermTagger::kind_of(std::span<const std::string> key) const {
  std::string joined;
  for (std::size_t k = 0; k < key.size(); ++k) {
    if (k) joined += KEY_SEP;
    joined += key[k];
  }
  const auto it = terms_.find(joined);
  if (it == terms_.end()) return std::nullopt;
  return it->second;
}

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

std::vector<std::string> TermTagger::near_names(std::string_view word, std::span<const NearName> list,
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

std::vector<TermHit> TermTagger::tag(std::string_view text) const {
  const std::vector<TextWord> words = terms::words(text);
  const std::size_t n = words.size();
  std::vector<bool> skipped(n);
  std::vector<PlacedHit> hits;
  // The same term dictated again gets the same alternatives.
  std::unordered_map<std::string, std::vector<std::string>> drug_alts, exam_alts;

  std::string key;
  std::vector<std::size_t> key_ends;
  std::size_t p = 0;
  while (p < n) {
    if (const std::size_t len = idioms().match(words, p)) {
      for (std::size_t k = 0; k < len; ++k) skipped[p + k] = true;
      p += len;
      continue;
    }
    if (words[p].norm == "de" && p + 1 < n && words[p + 1].norm == "pie") {
      const bool foot = (p + 2 < n && LATERALITY_WORDS.contains(words[p + 2].norm)) ||
                        (p > 0 && (CONTEXT_WORDS.contains(words[p - 1].norm) ||
                                   FOOT_PART_WORDS.contains(words[p - 1].norm)));
      if (!foot) {
        skipped[p] = skipped[p + 1] = true;
        p += 2;
        continue;
      }
    }

    const std::size_t most = std::min(n - p, longest_);
    key.clear();
    key_ends.clear();
    for (std::size_t k = 0; k < most; ++k) {
      if (k) key += KEY_SEP;
      key += words[p + k].norm;
      key_ends.push_back(key.size());
    }
    std::size_t count = 0;
    TermKind kind = TermKind::medicamento;
    for (std::size_t k = most; k >= 1; --k) {
      if (const auto it = terms_.find(std::string_view(key).substr(0, key_ends[k - 1])); it != terms_.end()) {
        count = k;
        kind = it->second;
        break;
      }
    }
    if (count == 0) {
      ++p;
      continue;
    }
    // "potasio 4,2" is a laboratory value, not the drug.
    if (count == 1 && kind == TermKind::medicamento && ELECTROLYTES.contains(words[p].norm) && p + 1 < n &&
        begins_with_digit(words[p + 1].raw))
      kind = TermKind::examen;

    const TextWord& first = words[p];
    const TextWord& last = words[p + count - 1];
    TermHit hit;
    hit.start = first.start;
    hit.end = last.end;
    hit.kind = kind;
    // The gaps inside a term may hold broken bytes; they read as U+FFFD like
    // everywhere else, so the term stays valid text of the counted length.
    hit.term = utf8::sanitize(text.substr(first.byte_start, last.byte_end - first.byte_start));
    if (kind == TermKind::medicamento) {
      auto [it, fresh] = drug_alts.try_emplace(hit.term);
      if (fresh) it->second = near_names(hit.term, drug_names_, drug_confusions_);
      hit.alternatives = it->second;
    } else if (kind == TermKind::examen || kind == TermKind::procedimiento) {
      auto [it, fresh] = exam_alts.try_emplace(hit.term);
      if (fresh) it->second = near_names(hit.term, exam_names_, exam_confusions_);
      hit.alternatives = it->second;
    }
    hits.push_back(PlacedHit{std::move(hit), p, count});
    p += count;
  }

  hits = compose_anatomy(words, text, std::move(hits), skipped);
  return keep_in_context(hits, words, text);
}

}  // namespace zentar::text
