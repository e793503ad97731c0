#pragma once
// A tagger built from small, readable fixture lists. The three short lists
// that ship with the product (confusable pairs and everyday drug names) have
// no fixture and are used as they are.
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "zentar/text/tagger.hpp"

namespace zentar::text::fixtures {

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline const TermTagger& fixture_tagger() {
  static const TermTagger tagger = [] {
    const std::filesystem::path root = ZENTAR_SOURCE_DIR;
    // Each list from the fixture folder when it has one, else as shipped.
    std::deque<std::string> texts;
    return TermTagger(read_term_lists([&](std::string_view file) -> std::string_view {
      const auto fixture = root / "libs/zentar-text/tests/fixtures/tagger" / file;
      return texts.emplace_back(read_text(std::filesystem::exists(fixture) ? fixture : root / "data" / file));
    }));
  }();
  return tagger;
}

// The hits as (term, kind) pairs, easy to compare in tables.
inline std::vector<std::pair<std::string, TermKind>> terms_of(const std::vector<TermHit>& hits) {
  std::vector<std::pair<std::string, TermKind>> out;
  for (const TermHit& h : hits) out.emplace_back(h.term, h.kind);
  return out;
}

}  // namespace zentar::text::fixtures
