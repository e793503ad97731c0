#include <gtest/gtest.h>

#include "zentar/text/spell.hpp"

namespace zentar::text::spell {
namespace {

TEST(SoundKey, FollowsSpanishSpelling) {
  const std::pair<const char*, const char*> cases[] = {
      {"quiste", "kiste"}, {"guerra", "gera"},  {"gente", "jente"},   {"llanto", "yanto"}, {"hoy", "oi"},
      {"ahora", "aora"},   {"chequeo", "Cekeo"}, {"vacuna", "bakuna"}, {"zinc", "sink"},    {"carro", "karo"},
      {"caro", "karo"},    {"acción", "aksion"}, {"", ""},            {"Hhh", ""},         {"ley", "lei"},
      {"pingüino", "pingino"}, {"Ácido Fólico", "asido foliko"},
  };
  for (const auto& [word, key] : cases) EXPECT_EQ(sound_key(word), key) << word;
}

TEST(Levenshtein, CountsBytes) {
  EXPECT_EQ(levenshtein("abc", "abc"), 0u);
  EXPECT_EQ(levenshtein("", "abc"), 3u);
  EXPECT_EQ(levenshtein("abc", ""), 3u);
  EXPECT_EQ(levenshtein("niño", "nino"), 2u);
  EXPECT_EQ(levenshtein("kitten", "sitting"), 3u);
}

TEST(StripAccents, FoldsOnlyTheTwentyOneVowels) {
  EXPECT_EQ(strip_accents("ÁRBOL Ñandú"), "ARBOL Ñandu");
  EXPECT_EQ(strip_accents("À"), "À");
  EXPECT_EQ(strip_accents("áàäéèëíìïóòöúùüÁÉÍÓÚÜ"), "aaaeeeiiiooouuuAEIOUU");
  EXPECT_EQ(strip_accents("âêç"), "âêç");
}

}  // namespace
}  // namespace zentar::text::spell
