// The summary's figures and drug names checked against the transcript.
#include "zentar/resumen/verify.hpp"

#include <gtest/gtest.h>

namespace zentar::resumen::verify {
namespace {

using Set = std::set<std::string>;
using List = std::vector<std::string>;

const text::TermTagger& tagger() {
  static const text::TermTagger t = text::TermTagger::builtin();
  return t;
}

TEST(Figures, CutTrimAndDropDots) {
  struct Case {
    const char* text;
    Set figures;
  };
  const std::vector<Case> cases = {
      {"12mg", {"12"}},
      {"$1.500.000,", {"1500000"}},
      {"5,5%", {"5,5"}},
      {"2.5 y 2,5", {"25", "2,5"}},
      {"5-7 1/2 120/80", {"5-7", "1/2", "120/80"}},
      {"[00:12:34] Hablante 2: 8:30 14:05:10", {"2"}},
      {"123:45 1:2:3:4", {"123:45", "1:2:3:4"}},
      {"(50)«60»“70”\"80\";90", {"50", "60", "70", "80", "90"}},
      {"dosis\u00a010\u2003mg", {"10"}},
      {"sin cifras, ni una.", {}},
      {"", {}},
      {"x3y a1b2c", {"3", "1b2"}},
      {"...", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(figures(c.text), c.figures) << c.text;
}

TEST(Clock, TwoOrThreeGroupsOfOneOrTwoDigits) {
  const std::vector<std::pair<std::string_view, bool>> cases = {
      {"8:30", true},   {"08:30:15", true}, {"0:0", true},   {"00:12:34", true}, {"123:45", false},
      {"8", false},     {"1:2:3:4", false}, {"8::30", false}, {":30", false},    {"8:30:", false},
      {"8:3a", false},  {"", false},        {"１:30", false},
  };
  for (const auto& [piece, clock] : cases) EXPECT_EQ(is_clock(piece), clock) << piece;
}

TEST(Unsupported, FiguresFirstInByteOrderThenDrugNames) {
  EXPECT_EQ(unsupported("Losartán 50 mg cada 12 h", "[00:12:05] Hablante 1: tome losartán 50 al día", tagger()),
            List{"12"});
  EXPECT_EQ(unsupported("Dosis 1.500 y 1500", "se dieron 1500 y luego 1.500", tagger()), List{});
  EXPECT_EQ(unsupported("2,5 mg", "2.5 mg", tagger()), List{"2,5"});
  EXPECT_EQ(unsupported("9 y 10", "nada", tagger()), (List{"10", "9"}));
  EXPECT_EQ(unsupported("A las 8:30 y 14:05:10; 123:45", "nada", tagger()), List{"123:45"});
  EXPECT_EQ(unsupported("Lo dijo el Hablante 2", "[00:00:01] Hablante 2: hola", tagger()), List{});
  EXPECT_EQ(unsupported("", "lo que sea 5", tagger()), List{});
}

TEST(Unsupported, DrugNamesFoldedForCaseAndAccents) {
  // Accents and capitals do not matter; each name is listed once, in order.
  EXPECT_EQ(unsupported("Losartán y LOSARTAN", "se formuló losartan", tagger()), List{});
  EXPECT_EQ(unsupported("Se formula metformina; luego metformina otra vez y losartán", "nada de eso", tagger()),
            (List{"metformina", "losartán"}));
  // Inside a longer word of the transcript counts as said.
  EXPECT_EQ(unsupported("metformina", "xmetforminax", tagger()), List{});
  // Diseases, anatomy and the like are not checked.
  EXPECT_EQ(unsupported("Neumonía en el pulmón derecho", "nada", tagger()), List{});
}

TEST(Unsupported, TheNTildeIsNotFolded) {
  EXPECT_EQ(unsupported("Toma castaño de indias", "toma castano de indias", tagger()),
            List{"castaño de indias"});
  EXPECT_EQ(unsupported("Toma castaño de indias", "toma CASTAÑO DE INDIAS", tagger()), List{"castaño de indias"});
  EXPECT_EQ(unsupported("Toma castaño de indias", "toma castaño de Índias", tagger()), List{});
}

}  // namespace
}  // namespace zentar::resumen::verify
