#pragma once
// Where clauses and sentences end between the words of a text, read once per
// text so that every later question is answered in constant time.
#include <cstddef>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "zentar/text/terms.hpp"

namespace zentar::text {

class Boundaries {
 public:
  // `words` must be the words of `text` (terms::words).
  Boundaries(std::span<const TextWord> words, std::string_view text);

  std::size_t size() const { return clause_.size(); }
  // A "." ";" "," "!" "?" or line feed between word t-1 and word t; word 0 has none.
  bool clause_before(std::size_t t) const { return t < clause_.size() && clause_[t]; }
  // The same without the comma.
  bool sentence_before(std::size_t t) const { return t < sentence_.size() && sentence_[t]; }
  // Nothing but ASCII spaces between word t-1 and word t (t >= 1).
  bool blank_before(std::size_t t) const { return t > 0 && t < blank_.size() && blank_[t]; }

  // First and last word of the sentence that holds words i..l.
  std::pair<std::size_t, std::size_t> sentence(std::size_t i, std::size_t l) const;
  // Up to five words on each side of i..l, never across a clause boundary.
  std::pair<std::size_t, std::size_t> clause_window(std::size_t i, std::size_t l) const;

 private:
  std::vector<bool> clause_, sentence_, blank_;
  std::vector<std::size_t> sentence_start_, sentence_end_;
};

}  // namespace zentar::text
