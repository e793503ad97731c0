#pragma once
// The tagger's context rules: which anatomy hits are meant in their everyday
// sense, read from the words around them.
#include <cstddef>
#include <span>

#include "tagger_boundaries.hpp"
#include "zentar/text/tagger.hpp"
#include "zentar/text/terms.hpp"

namespace zentar::text {

// A hit while tagging: the hit and the words it covers.
struct PlacedHit {
  TermHit hit;
  std::size_t first = 0;
  std::size_t count = 0;
};

// Whether the anatomy hit of `count` words at `first` is meant in its everyday sense.
bool other_sense(std::span<const TextWord> words, const Boundaries& bounds, std::size_t first, std::size_t count);

}  // namespace zentar::text
