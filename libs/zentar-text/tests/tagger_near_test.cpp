#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "tagger_fixture.hpp"
#include "tagger_near.hpp"
#include "zentar/base/utf8.hpp"
#include "zentar/text/spell.hpp"

namespace zentar::text {
namespace {

using Strings = std::vector<std::string>;

NearName near(std::string_view name) {
  return NearName{base::utf8::decode(terms::norm(name)), base::utf8::decode(spell::sound_key(name)), std::string(name)};
}

std::vector<NearName> near_list(std::initializer_list<std::string_view> names) {
  std::vector<NearName> out;
  for (const auto name : names) out.push_back(near(name));
  return out;
}

TEST(NameSimilarity, CountsCharactersInSinglePrecision) {
  struct Case {
    std::u32string_view a, b;
    float want;
  };
  const Case cases[] = {
      {U"", U"", 1.0f},
      {U"abc", U"abc", 1.0f},
      {U"abc", U"", 0.0f},
      {U"niño", U"nino", 0.75f},  // one character, though two bytes
      {U"hidralazina", U"hidroxizina", 1.0f - 3.0f / 11.0f},
      {U"kitten", U"sitting", 1.0f - 3.0f / 7.0f},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(name_similarity(c.a, c.b), c.want);
    EXPECT_EQ(name_similarity(c.b, c.a), c.want);
  }
}

// The fast distance must agree with the textbook table on any sequences,
// including ones past 64 characters and characters beyond Latin-1.
TEST(NameSimilarity, AgreesWithTheTableOnRandomSequences) {
  const auto table = [](std::u32string_view a, std::u32string_view b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
      for (std::size_t j = 1; j <= b.size(); ++j)
        d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    return d[a.size()][b.size()];
  };
  std::mt19937 rng(7);
  const char32_t alphabet[] = {U'a', U'b', U'c', U'ñ', U'é', U'Ω', U'😀'};
  const auto random = [&](std::size_t max_len) {
    std::u32string s(rng() % (max_len + 1), U'a');
    for (auto& c : s) c = alphabet[rng() % std::size(alphabet)];
    return s;
  };
  for (int round = 0; round < 2000; ++round) {
    const std::size_t max_len = round % 10 == 0 ? 90 : 14;
    const std::u32string a = random(max_len), b = random(max_len);
    const std::size_t longer = std::max<std::size_t>({a.size(), b.size(), 1});
    const float want = 1.0f - static_cast<float>(table(a, b)) / static_cast<float>(longer);
    ASSERT_EQ(name_similarity(a, b), want) << base::utf8::encode(a) << " / " << base::utf8::encode(b);
  }
}

TEST(NearNames, ConfusionsFirstThenSimilarNamesUpToThree) {
  const auto list = near_list({"hidralazona", "hidralazine", "hidralazin", "hidralazina", "metformina"});
  struct Case {
    const char* word;
    Confusions confusions;
    Strings want;
  };
  const Case cases[] = {
      // Equal scores go by name; the word's own entry never comes back.
      {"hidralazina", {}, {"hidralazin", "hidralazine", "hidralazona"}},
      {"HIDRALAZÍNA", {}, {"hidralazin", "hidralazine", "hidralazona"}},
      {"hidralazina", {{"hidralazina", {"hidroxizina"}}}, {"hidroxizina", "hidralazin", "hidralazine"}},
      // A similar name equal to a listed confusion but for case is not repeated.
      {"hidralazina", {{"hidralazina", {"Hidralazin"}}}, {"Hidralazin", "hidralazine", "hidralazona"}},
      // Listed confusions are never cut.
      {"hidralazina", {{"hidralazina", {"a1", "b2", "c3", "d4"}}}, {"a1", "b2", "c3", "d4"}},
      // Four characters or fewer: nothing, not even listed confusions.
      {"Dopa", {{"dopa", {"dopamina"}}}, {}},
      {"zzzzzzzz", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(near_names(c.word, list, c.confusions), c.want) << c.word;
}

TEST(NearNames, LengthWindowAndThresholds) {
  // Four characters longer is still compared; five is never proposed.
  EXPECT_EQ(near_names("hidralazina", near_list({"hidralazinaaaaaa", "hidralazinaaaaa"}), {}),
            Strings{"hidralazinaaaaa"});
  // These letters sound as written, so spelling and sound give the same similarity.
  // pentarsefo 0.5 with the shared prefix: kept; lentamsefo 0.5 without: dropped;
  // lentamidos 0.8: kept and first; pentusefar 0.4: dropped, though 0.4 + 0.1 would pass.
  EXPECT_EQ(
      near_names("pentamidol", near_list({"pentusefar", "pentarsefo", "lentamsefo", "lentamidos"}), {}),
      (Strings{"lentamidos", "pentarsefo"}));
}

TEST(NearNames, TaggedHitsCarryAlternativesOnlyForDrugsExamsAndProcedures) {
  const auto hits = fixtures::fixture_tagger().tag("Losartán, colonoscopia, hipertensión arterial y fémur.");
  ASSERT_EQ(hits.size(), 4u);
  ASSERT_FALSE(hits[0].alternatives.empty());
  EXPECT_EQ(hits[0].alternatives.front(), "valsartán");
  EXPECT_EQ(hits[1].alternatives, (Strings{"colposcopia", "cistoscopia", "colecistectomía"}));
  EXPECT_TRUE(hits[2].alternatives.empty());
  EXPECT_TRUE(hits[3].alternatives.empty());
}

}  // namespace
}  // namespace zentar::text
