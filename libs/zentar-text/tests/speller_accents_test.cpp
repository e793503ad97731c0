#include <gtest/gtest.h>

#include "speller_fixture.hpp"

namespace zentar::text::spell {
namespace {

using fixtures::text_of;
using fixtures::words;

TEST(FixAccents, RestoresUnknownWords) {
  const Speller s = fixtures::tiny_speller();
  const std::pair<const char*, const char*> cases[] = {
      {"Pulmon", "Pulmón"},         {"pulmon", "pulmón"},          {"PULMON", "PULMON"},  // all capitals stay
      {"tomografia", "tomografía"}, {"TomografiA", "TomografíA"},
      {"bogota", "bogotá"},         {"Bogota", "Bogotá"},          // a name in the dictionary
      {"nino", "nino"},             // only "niño" would do: a changed letter
      {"EPOC", "EPOC"},             {"pul", "pul"},                {"pulmon2", "pulmon2"},
      {"pul-mon", "pul-mon"},       {"diagnostico", "diagnostico"}, // known as a verb
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(text_of(s.fix_accents(words(in))), out) << in;
}

TEST(FixAccents, LooksEachWordUpOnce) {
  const Speller s = fixtures::tiny_speller();
  EXPECT_EQ(text_of(s.fix_accents(words("Pulmon y pulmon y nino y nino"))), "Pulmón y pulmón y nino y nino");
  EXPECT_EQ(s.lookups_for_tests(), 2u);  // "pulmon" and "nino", the absence of a fix cached too
  EXPECT_EQ(s.cached_words_for_tests(), 2u);
  s.forget_words();
  s.fix_accents(words("pulmon"));
  EXPECT_EQ(s.lookups_for_tests(), 3u);
}

TEST(FixAccents, CacheStartsAgainAtItsLimit) {
  const Speller s = fixtures::tiny_speller();
  std::string w = "bcdfg";
  const auto next = [&] {
    for (std::size_t i = w.size(); i-- > 0;) {
      if (w[i] != 'z') {
        ++w[i];
        return w;
      }
      w[i] = 'b';
    }
    return w;
  };
  for (std::size_t i = 0; i < Speller::CACHE_LIMIT; ++i) s.accent_fix(next());
  EXPECT_EQ(s.cached_words_for_tests(), Speller::CACHE_LIMIT);
  EXPECT_EQ(s.accent_fix("pulmon"), "pulmón");
  EXPECT_EQ(s.cached_words_for_tests(), 1u);
  EXPECT_EQ(s.accent_fix(std::string(400, 'a')), std::nullopt);  // too long to look up
  EXPECT_EQ(s.lookups_for_tests(), Speller::CACHE_LIMIT + 1);
}

TEST(FixNounAccents, AfterDeterminers) {
  const Speller s = fixtures::tiny_speller();
  const std::pair<const char*, const char*> cases[] = {
      {"yo medico", "yo medico"},
      {"el medico", "el médico"},
      {"El medico", "El médico"},
      {"el Medico", "el Médico"},
      {"la medula", "la medula"},        // optional accent
      {"la practica", "la práctica"},
      {"de transito", "de tránsito"},
      {"el diagnostico", "el diagnóstico"},
      {"el caramelo", "el caramelo"},    // two accepted variants
      {"el, medico", "el, medico"},      // a mark in between
      {"el médico", "el médico"},
      {"el MEDICO", "el MEDICO"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(text_of(s.fix_noun_accents(words(in))), out) << in;
}

}  // namespace
}  // namespace zentar::text::spell
