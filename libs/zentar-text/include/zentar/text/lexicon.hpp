#pragma once
// Phrase replacement from lexicon layers (user, specialties, general).
#include <algorithm>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zentar/text/tokens.hpp"

namespace zentar::text::lexicon {

// Contract: filled once (add_tsv) on one thread, then read-only and shared
// freely; apply() never fails and returns tokens the caller owns.
class Lexicon {
 public:
  // Adds the entries of a lexicon text: one line per entry, the dictated form,
  // one tab and the written form. Comments ("#"), blank lines and lines without
  // a tab are skipped; the first entry loaded for a key wins.
  void add_tsv(std::string_view text);
  // Every matched phrase (longest window first, words only) replaced by its
  // written form; replacements are not looked at again.
  Toks apply(Toks tokens) const;

  // The largest number of words of any key (0 when empty).
  std::size_t longest() const { return longest_; }
  std::size_t size() const { return map_.size(); }

 private:
  // Keys are looked up straight from a window of lower-cased words, without
  // building a key per window.
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::span<const std::string> words) const;
    std::size_t operator()(const std::vector<std::string>& words) const { return (*this)(std::span(words)); }
  };
  struct KeyEq {
    using is_transparent = void;
    bool operator()(std::span<const std::string> a, std::span<const std::string> b) const {
      return std::ranges::equal(a, b);
    }
  };

  std::unordered_map<std::vector<std::string>, Toks, KeyHash, KeyEq> map_;
  std::size_t longest_ = 0;
};

// The built-in lexicon texts, embedded from data/.
std::string_view medicine_text();
std::string_view law_text();
std::string_view general_text();

}  // namespace zentar::text::lexicon

namespace zentar::text {
using lexicon::Lexicon;
}
