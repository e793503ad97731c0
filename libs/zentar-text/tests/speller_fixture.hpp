#pragma once
// A speller built from the small test dictionary and lists under fixtures/speller/.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "zentar/text/speller.hpp"

namespace zentar::text::spell::fixtures {

inline std::string fixture(const std::string& name) {
  std::ifstream in(std::string(ZENTAR_SOURCE_DIR) + "/libs/zentar-text/tests/fixtures/speller/" + name,
                   std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline Speller tiny_speller() {
  static const std::string aff = fixture("tiny.aff"), dic = fixture("tiny.dic"), terms = fixture("terms.txt"),
                           hot = fixture("hot.txt"), words = fixture("words.txt");
  auto s = Speller::from_texts({.aff = aff, .dic = dic, .term_lists = {terms, hot}, .spelling_words = words});
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error());
  return std::move(*s);
}

// The words of a text as tokens (no punctuation handling needed here).
inline Toks words(std::string_view text) { return tokens::tokenize(text); }
inline std::string text_of(const Toks& ts) {
  std::string out;
  for (const auto& t : ts) {
    if (!out.empty() && !t.is_punct()) out += ' ';
    out += t.text;
  }
  return out;
}

}  // namespace zentar::text::spell::fixtures
