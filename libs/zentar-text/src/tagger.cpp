#include "zentar/text/tagger.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "zentar/base/unicode.hpp"
#include "zentar/base/utf8.hpp"
#include "zentar/data/data.hpp"
#include "zentar/text/spell.hpp"
#include "tagger_context.hpp"
#include "tagger_near.hpp"
#include "tagger_tables.hpp"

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

}  // namespace

void TermTagger::insert(std::string key, std::size_t words, TermKind kind) {
  tables_.longest = std::max(tables_.longest, words);
  tables_.terms.insert_or_assign(std::move(key), kind);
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

  read_pairs(lists.confusiones_examenes, tables_.exam_confusions, nullptr);
  // Each look-alike drug name is a drug term as a whole, blanks and all.
  std::vector<std::string_view> drug_pair_names;
  read_pairs(lists.confusiones_medicamentos, tables_.drug_confusions, &drug_pair_names);
  for (const std::string_view name : drug_pair_names) tables_.terms.insert_or_assign(terms::norm(name), TermKind::medicamento);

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
      if (kind == TermKind::medicamento && terms::is_combination(line)) continue;
      const auto words = uni::split_white(line);
      std::string key = join_norm(words, KEY_SEP);
      if (kind == TermKind::examen || kind == TermKind::procedimiento) {
        tables_.exam_names.push_back(NearName{utf8::decode(join_norm(words, ' ')), utf8::decode(spell::sound_key(line)), std::string(line)});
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
      tables_.terms.insert_or_assign(single_norm, TermKind::medicamento);
      tables_.drug_names.push_back(NearName{utf8::decode(single_norm), utf8::decode(spell::sound_key(single)), std::string(single)});
    }
  }

  // Words that follow an anatomical head in the lists, with their other
  // gender and number forms, and the side words.
  for (const auto& [key, kind] : tables_.terms) {
    if (kind != TermKind::anatomia) continue;
    const auto words = split_key(key);
    if (words.size() == 1) {
      const std::string_view w = words.front();
      if (utf8::count(w) >= 5 && !DOUBLE_SENSE_WORDS.contains(w) && !REGION_NOUNS.contains(w))
        tables_.anatomy_words.emplace(w);
      continue;
    }
    for (std::size_t k = 1; k < words.size(); ++k) {
      const std::string_view w = words[k];
      if (CONNECTOR_WORDS.contains(w)) break;
      if (utf8::count(w) < 4 || !all_alphabetic(w)) continue;
      tables_.modifier_words.emplace(w);
      for (std::string& form : terms::gender_number(w)) tables_.modifier_words.insert(std::move(form));
    }
  }
  for (const std::string_view w : LATERALITY_WORDS.words()) tables_.modifier_words.emplace(w);
}

TermTagger TermTagger::builtin() {
  return TermTagger(read_term_lists([](std::string_view file) { return data::text(file); }));
}

std::optional<TermKind> TaggerTables::kind_of(std::span<const std::string> key) const {
  std::string joined;
  for (std::size_t k = 0; k < key.size(); ++k) {
    if (k) joined += KEY_SEP;
    joined += key[k];
  }
  const auto it = terms.find(joined);
  if (it == terms.end()) return std::nullopt;
  return it->second;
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

    const std::size_t most = std::min(n - p, tables_.longest);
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
      if (const auto it = tables_.terms.find(std::string_view(key).substr(0, key_ends[k - 1])); it != tables_.terms.end()) {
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
        terms::begins_with_digit(words[p + 1].raw))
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
      if (fresh) it->second = near_names(hit.term, tables_.drug_names, tables_.drug_confusions);
      hit.alternatives = it->second;
    } else if (kind == TermKind::examen || kind == TermKind::procedimiento) {
      auto [it, fresh] = exam_alts.try_emplace(hit.term);
      if (fresh) it->second = near_names(hit.term, tables_.exam_names, tables_.exam_confusions);
      hit.alternatives = it->second;
    }
    hits.push_back(PlacedHit{std::move(hit), p, count});
    p += count;
  }

  hits = compose_anatomy(words, text, std::move(hits), skipped);
  return keep_in_context(hits, words, text);
}

}  // namespace zentar::text
