#include "tagger_boundaries.hpp"

#include <algorithm>

namespace zentar::text {

Boundaries::Boundaries(std::span<const TextWord> words, std::string_view text)
    : clause_(words.size()), sentence_(words.size()), blank_(words.size()) {
  for (std::size_t t = 1; t < words.size(); ++t) {
    const std::size_t from = std::min(words[t - 1].byte_end, text.size());
    const std::size_t to = std::clamp(words[t].byte_start, from, text.size());
    // The break characters are ASCII, and no byte of a multi-byte sequence is.
    const std::string_view gap = text.substr(from, to - from);
    sentence_[t] = gap.find_first_of(".;!?\n") != std::string_view::npos;
    clause_[t] = sentence_[t] || gap.find(',') != std::string_view::npos;
    blank_[t] = gap.find_first_not_of(' ') == std::string_view::npos;
  }
  sentence_start_.resize(words.size());
  sentence_end_.resize(words.size());
  for (std::size_t t = 0; t < words.size(); ++t)
    sentence_start_[t] = (t == 0 || sentence_[t]) ? t : sentence_start_[t - 1];
  for (std::size_t t = words.size(); t-- > 0;)
    sentence_end_[t] = (t + 1 == words.size() || sentence_[t + 1]) ? t : sentence_end_[t + 1];
}

std::pair<std::size_t, std::size_t> Boundaries::sentence(std::size_t i, std::size_t l) const {
  return {sentence_start_.at(i), sentence_end_.at(l)};
}

std::pair<std::size_t, std::size_t> Boundaries::clause_window(std::size_t i, std::size_t l) const {
  std::size_t lo = i;
  for (int step = 0; step < 5 && lo > 0 && !clause_before(lo); ++step) --lo;
  std::size_t hi = l;
  for (int step = 0; step < 5 && hi + 1 < size() && !clause_before(hi + 1); ++step) ++hi;
  return {lo, hi};
}

}  // namespace zentar::text
