#include <gtest/gtest.h>

#include "speller_fixture.hpp"
#include "speller_internal.hpp"
#include "zentar/text/spell.hpp"

namespace zentar::text::spell {
namespace {

using fixtures::text_of;
using fixtures::words;

TEST(FixTerms, ReplacesWindowsThatSoundLikeATerm) {
  const Speller s = fixtures::tiny_speller();
  const std::pair<const char*, const char*> cases[] = {
      {"ibu profeno", "ibuprofeno"},
      {"Ibu Profeno cada día", "ibuprofeno cada día"},   // the term as listed, whatever the case
      {"losartan", "losartán"},
      {"la mivudina", "lamivudina"},                      // glue: "mivudina" alone matches nothing
      {"ácido folico", "ácido fólico"},                   // a multi-word term
      {"paciente", "paciente"},                           // known: never replaced by itself
      {"ajjj", "ajjj"},                                   // key of five bytes or fewer
      {"losartan punto", "losartán punto"},               // "punto" stops the window
      {"losartan 2", "losartán 2"},
      {"tos ibu profeno", "tos ibuprofeno"},              // short known word kept in front
      {"y mivudina", "y mivudina"},                       // no glue from "y", "o", "no", "con", "sin"
      {"con mivudina", "con mivudina"},
      {"la paciente", "la paciente"},                     // glue needs an unknown word
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(text_of(s.fix_terms(words(in))), out) << in;
}

TEST(FixTerms, TextWithoutUnknownWordsComesBackTokenForToken) {
  const Speller s = fixtures::tiny_speller();
  const Toks in = words("El Paciente, con DOLOR.\n\nYo presenta");
  EXPECT_EQ(s.fix_terms(in), in);
}

TEST(FixTerms, MatchableWords) {
  const std::pair<Tok, std::optional<std::string>> cases[] = {
      {Tok::word("Losartan"), "losartan"}, {Tok::word("ÁCIDO"), "ácido"},  {Tok::word("la"), std::nullopt},
      {Tok::word("Punto"), std::nullopt},  {Tok::word("dos"), std::nullopt}, {Tok::word("b12"), std::nullopt},
      {Tok::word("anti-tos"), std::nullopt}, {Tok::punct("."), std::nullopt}, {Tok::verbatim("x"), std::nullopt},
  };
  for (const auto& [tok, want] : cases) EXPECT_EQ(Speller::matchable(tok), want) << describe(tok);
}

TEST(FixTerms, BestAtPrefersStrictlyCloserLongerWindows) {
  const Speller s = fixtures::tiny_speller();
  // "losartan" alone is exact; the two-word window is no closer and loses.
  EXPECT_EQ(s.best_at(words("losartan dolor"), 0), (TermMatch{0, 1, "losartán"}));
  EXPECT_EQ(s.best_at(words("ibu profeno"), 0), (TermMatch{0, 2, "ibuprofeno"}));
  EXPECT_EQ(s.best_at(words("ibu profeno"), 2), std::nullopt);
  // Without the short-word rule "tos" would be swallowed by this window.
  EXPECT_EQ(s.best_at(words("tos ibu profeno"), 0), (TermMatch{3, 3, "ibuprofeno"}));
  EXPECT_EQ(s.closest_term(sound_key("ibuprofeno"), 2), (Closest{0, "ibuprofeno"}));
  EXPECT_EQ(s.closest_term(sound_key("ibuprofenoab"), 1), std::nullopt);
  EXPECT_EQ(s.closest_term(sound_key("ibuprofenox"), 1), (Closest{1, "ibuprofeno"}));
}

}  // namespace
}  // namespace zentar::text::spell

namespace zentar::text::spell {
namespace {

TEST(FixTerms, BoundedDistanceAgreesWithTheFullOne) {
  // Short strings over a small alphabet (with a two-byte letter) reach every distance.
  const std::string_view letters[] = {"a", "b", "c", "ñ"};
  std::uint32_t seed = 12345;
  const auto word = [&] {
    std::string w;
    seed = seed * 1664525u + 1013904223u;
    const std::size_t len = (seed >> 24) % 9;
    for (std::size_t i = 0; i < len; ++i) {
      seed = seed * 1664525u + 1013904223u;
      w += letters[(seed >> 24) % 4];
    }
    return w;
  };
  for (int n = 0; n < 3000; ++n) {
    const std::string a = word(), b = word();
    for (std::size_t max : {0u, 1u, 2u, 3u, 5u}) {
      EXPECT_EQ(levenshtein_within(a, b, max), std::min(levenshtein(a, b), max + 1)) << a << " / " << b << " " << max;
    }
  }
  const std::string long_a(300, 'a');
  EXPECT_EQ(levenshtein_within(long_a, long_a + "b", 2), 1u);
}

}  // namespace
}  // namespace zentar::text::spell

namespace zentar::text::spell {
namespace {

TEST(FixTerms, ProfileGapNeverExceedsTheDistance) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""}, {"abc", ""}, {"ibuprofeno", "ibuprofenox"}, {"karo", "kora"}, {"niño", "nino"},
      {"aksion", "asion"}, {"lamibudina", "mibudina"}, {"a b", "ab"}, {"abc", "xyz"},
  };
  for (const auto& [a, b] : cases) {
    EXPECT_LE(profile_gap(byte_profile(a), byte_profile(b)), levenshtein(a, b)) << a << " / " << b;
  }
  EXPECT_EQ(profile_gap(byte_profile("abc"), byte_profile("")), 3u);
  EXPECT_EQ(profile_gap(byte_profile("karo"), byte_profile("kora")), 0u);
}

}  // namespace
}  // namespace zentar::text::spell
