#include <gtest/gtest.h>

#include <algorithm>

#include "tagger_fixture.hpp"
#include "zentar/base/utf8.hpp"
#include "zentar/text/spell.hpp"

namespace zentar::text {
namespace {

using fixtures::fixture_tagger;
using Strings = std::vector<std::string>;

std::optional<TermKind> kind(const TermTagger& t, Strings key) { return t.tables_for_tests().kind_of(key); }

bool has_name(const std::vector<NearName>& list, std::string_view name) {
  return std::ranges::any_of(list, [&](const NearName& n) { return n.name == name; });
}

TEST(TermTaggerBuild, LaterListsOverrideEarlierOnes) {
  const TermTagger& t = fixture_tagger();
  const std::pair<Strings, std::optional<TermKind>> cases[] = {
      {{"albumina"}, TermKind::medicamento},  // examination, then drug
      {{"electrolitos"}, TermKind::medicamento},
      {{"hepatitis", "b"}, TermKind::examen},  // disease, then examination
      {{"costilla", "cervical"}, TermKind::enfermedad},  // anatomy, then disease
      {{"conducto", "arterioso", "persistente"}, TermKind::enfermedad},
      {{"fosa", "iliaca", "derecha"}, TermKind::anatomia},
      {{"ck-mb"}, TermKind::examen},
      {{"ck", "mb"}, std::nullopt},
      {{"abalpin"}, TermKind::medicamento},
      {{"hipertension", "arterial"}, TermKind::enfermedad},
      {{"colonoscopia"}, TermKind::procedimiento},
  };
  for (const auto& [key, want] : cases) EXPECT_EQ(kind(t, key), want) << key.front();
  EXPECT_EQ(t.tables_for_tests().longest, 6u);  // "aductor del dedo gordo del pie"
}

TEST(TermTaggerBuild, DrugLinesGiveSingleWordNames) {
  const TermTagger& t = fixture_tagger();
  // A combination is skipped whole; the single drug comes from the everyday list.
  EXPECT_EQ(kind(t, {"atorvastatina", "y", "ezetimiba"}), std::nullopt);
  EXPECT_EQ(kind(t, {"atorvastatina"}), TermKind::medicamento);
  // Salt and form words dropped: one word left gives a name, two give none.
  EXPECT_EQ(kind(t, {"sulfato", "ferroso"}), TermKind::medicamento);
  EXPECT_EQ(kind(t, {"ferroso"}), TermKind::medicamento);
  EXPECT_TRUE(has_name(t.tables_for_tests().drug_names, "ferroso"));
  EXPECT_TRUE(has_name(t.tables_for_tests().drug_names, "aluminio"));
  EXPECT_TRUE(has_name(t.tables_for_tests().drug_names, "losartán"));  // "losartán potásico"
  EXPECT_EQ(kind(t, {"potasio"}), TermKind::medicamento);  // from its own line, not from "cloruro de potasio"
  EXPECT_FALSE(has_name(t.tables_for_tests().drug_names, "cloruro"));
  // A brand line's ingredient column is not read.
  EXPECT_TRUE(has_name(t.tables_for_tests().drug_names, "amlodipino"));  // through the drug list itself
  const auto amlodipino = std::ranges::count_if(t.tables_for_tests().drug_names, [](const NearName& n) { return n.name == "amlodipino"; });
  EXPECT_EQ(amlodipino, 1);
  const auto it = std::ranges::find_if(t.tables_for_tests().drug_names, [](const NearName& n) { return n.name == "acetaminofén"; });
  ASSERT_NE(it, t.tables_for_tests().drug_names.end());
  EXPECT_EQ(it->chars, U"acetaminofen");
  EXPECT_EQ(it->key, base::utf8::decode(spell::sound_key("acetaminofén")));
}

TEST(TermTaggerBuild, ConfusablePairsGoBothWaysInLineOrder) {
  const TermTagger& t = fixture_tagger();
  EXPECT_EQ(t.tables_for_tests().drug_confusions.at("losartan"), Strings{"valsartán"});
  EXPECT_EQ(t.tables_for_tests().drug_confusions.at("valsartan"), Strings{"losartán"});
  EXPECT_EQ(kind(t, {"losartan"}), TermKind::medicamento);
  EXPECT_EQ(kind(t, {"dobutamina"}), TermKind::medicamento);  // every pair name is a drug term
  EXPECT_EQ(t.tables_for_tests().exam_confusions.at("colonoscopia"), (Strings{"colposcopia", "cistoscopia"}));
  EXPECT_EQ(t.tables_for_tests().exam_confusions.at("cistoscopia"), (Strings{"colonoscopia", "cistografía"}));
  // A name of several words is one key, blanks included, and no drug term.
  EXPECT_EQ(t.tables_for_tests().exam_confusions.at("colangiopancreatografia retrograda endoscopica"), Strings{"colangiorresonancia"});
  EXPECT_EQ(t.tables_for_tests().drug_confusions.size(), 38u);
  EXPECT_EQ(t.tables_for_tests().exam_confusions.size(), 52u);
}

TEST(TermTaggerBuild, ExamNamesComeFromTheHandLists) {
  const TermTagger& t = fixture_tagger();
  EXPECT_TRUE(has_name(t.tables_for_tests().exam_names, "cuadro hemático"));
  EXPECT_TRUE(has_name(t.tables_for_tests().exam_names, "colonoscopia"));
  EXPECT_FALSE(has_name(t.tables_for_tests().exam_names, "fasciotomía"));  // official lists give no near names
  const auto it = std::ranges::find_if(t.tables_for_tests().exam_names, [](const NearName& n) { return n.name == "cuadro hemático"; });
  ASSERT_NE(it, t.tables_for_tests().exam_names.end());
  EXPECT_EQ(it->chars, U"cuadro hematico");
}

TEST(TermTaggerBuild, AnatomyWordSets) {
  const TermTagger& t = fixture_tagger();
  // Words after a head up to the first connector, with their forms, and the side words.
  for (const char* yes : {"corto", "cortas", "central", "centrales", "craneal", "craneales", "espinosa", "espinoso",
                          "temporal", "temporales", "recto", "lateral", "derecha", "iliaca", "bilaterales"})
    EXPECT_TRUE(t.tables_for_tests().modifier_words.contains(yes)) << yes;
  // "del" ends the run; "pulgar" comes after it. "cervical" and "persistente" lost their anatomy kind.
  for (const char* no : {"pulgar", "retina", "dedo", "cervical", "persistente", "del"})
    EXPECT_FALSE(t.tables_for_tests().modifier_words.contains(no)) << no;
  for (const char* yes : {"vertebra", "vertebras", "craneo", "femur", "rodilla", "epigastrio", "tibia", "hueso", "brazo"})
    EXPECT_TRUE(t.tables_for_tests().anatomy_words.contains(yes)) << yes;
  // Short words, double-sense words and region nouns are left out.
  for (const char* no : {"codo", "uña", "radio", "frente", "lengua", "iris", "mama", "pie"})
    EXPECT_FALSE(t.tables_for_tests().anatomy_words.contains(no)) << no;
}

TEST(TermTaggerBuild, BuiltinReadsTheShippedListsAndToleratesMissingOnes) {
  const TermTagger t = TermTagger::builtin();
  EXPECT_EQ(t.tables_for_tests().kind_of(Strings{"losartan"}), TermKind::medicamento);
  EXPECT_EQ(t.tables_for_tests().kind_of(Strings{"acetaminofen"}), TermKind::medicamento);
  EXPECT_EQ(t.tables_for_tests().exam_confusions.size(), 52u);
  EXPECT_GE(t.tables_for_tests().longest, 1u);
}

TEST(TermTaggerBuild, ListsWithoutEntriesGiveAnEmptyTagger) {
  const TermTagger t(TermLists{});
  EXPECT_EQ(t.tables_for_tests().terms.size(), 0u);
  EXPECT_EQ(t.tables_for_tests().longest, 1u);
  EXPECT_EQ(t.tables_for_tests().modifier_words.size(), 10u);  // the side words alone
  EXPECT_TRUE(t.tag("hemograma y fémur").empty());
}

}  // namespace
}  // namespace zentar::text
