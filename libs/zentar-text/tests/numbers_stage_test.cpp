#include <gtest/gtest.h>

#include "stages_support.hpp"
#include "zentar/text/numbers.hpp"

namespace zentar::text {
namespace {

using fixtures::seq;

struct Case {
  const char* dictated;
  const char* expected;
};

void expect_stage(std::span<const Case> cases) {
  for (const auto& c : cases) EXPECT_EQ(seq(numbers::apply(tokens::tokenize(c.dictated))), c.expected) << c.dictated;
}

TEST(NumbersStage, ProseCountsAndContextWords) {
  const Case cases[] = {
      {"tres pacientes", "tres pacientes"},
      {"quince pacientes", "15 pacientes"},
      {"un paciente", "un paciente"},
      {"un mes", "1 mes"},
      {"una semana", "1 semana"},
      {"cinco de enero", "5 de enero"},
      {"cinco de Setiembre", "5 de Setiembre"},
      {"diabetes tipo dos", "diabetes tipo 2"},
      {"Glasgow ocho", "Glasgow 8"},
      {"artículo cinco de la ley", "artículo 5 de la ley"},
      {"tres puntos", "3 puntos"},
      {"dos mil", "2000"},
      {"doce mil", "12.000"},
      {"doce mil coma cinco", "12000,5"},
      {"uno coma cinco", "1,5"},
      {"una coma cinco", "una coma cinco"},
      {"3 pacientes", "3 pacientes"},
      {"1.500 pacientes", "1500 pacientes"},
      {"12.000 pacientes", "12.000 pacientes"},
      {"Hola, ¿dos?", "Hola <,> <¿> dos <?>"},
      {"", ""},
  };
  expect_stage(cases);
}

TEST(NumbersStage, DigitRuns) {
  const Case cases[] = {
      {"tres uno cinco dos dos", "31522"},
      {"cero cero uno cero", "0010"},
      {"uno dos tres", "uno dos tres"},
      {"uno dos tres cuatro", "1234"},
      {"Uno Dos Tres Cuatro pacientes", "1234 pacientes"},
      {"dos tres cuatro cinco mil", "dos tres cuatro 5000"},
  };
  expect_stage(cases);
}

TEST(NumbersStage, ClockTimes) {
  const Case cases[] = {
      {"a las tres y cuarenta", "a las 3:40"},
      {"a las tres y media", "a las tres y media"},
      {"a las tres y diez", "a las tres y diez"},
      {"las once y cuarenta y cinco", "las 11:45"},
      {"tres y veinte de la tarde", "3:20 de la tarde"},
      {"tres y veinte", "tres y 20"},
      {"la una y quince", "la 1:15"},
      {"a las 3 y 40", "a las 3:40"},
      {"a las trece y cuarenta", "a las 13 y 40"},
  };
  expect_stage(cases);
}

TEST(NumbersStage, BloodPressure) {
  const Case cases[] = {
      {"presión arterial de ciento veinte sobre ochenta", "presión arterial de 120/80 mmHg"},
      {"presión arterial de ciento veinte sobre ochenta milímetros de mercurio",
       "presión arterial de 120/80 milímetros de mercurio"},
      {"ciento veinte sobre ochenta", "120/80"},
      {"TA 120 sobre 80", "TA 120/80 mmHg"},
      // Both values are whole: the "punto" is left for the punctuation stage.
      {"ciento veinte sobre ochenta punto setenta latidos", "120/80 punto 70 latidos"},
      {"pa ciento veinte sobre ochenta punto frecuencia", "pa 120/80 mmHg punto frecuencia"},
      {"ciento veinte sobre la mesa", "120 sobre la mesa"},
  };
  expect_stage(cases);
}

TEST(NumbersStage, MoneyAndTemperature) {
  const Case cases[] = {
      {"mil pesos", "$1.000"},
      {"quinientos pesos", "$500"},
      {"doce mil pesos", "$12.000"},
      {"dos millones de pesos", "$2.000.000"},
      {"cinco coma cinco pesos", "$5,5"},
      {"un peso", "un peso"},
      // The digits after a decimal mark are not scaled by a million word.
      {"nueve punto cinco millones de pesos", "9,5 millones de pesos"},
      {"uno punto treinta y tres millones", "1,33 millones"},
      {"treinta y ocho grados", "38 grados"},
      {"fiebre de treinta y ocho grados", "fiebre de 38 <°C>"},
      {"fiebre de treinta y ocho grados centígrados hoy", "fiebre de 38 <°C> hoy"},
      {"tres grados", "tres grados"},
      {"treinta y ocho grados celsius", "38 <°C>"},
      {"temperatura treinta y seis punto ocho grados", "temperatura 36,8 <°C>"},
      {"fiebre a b c d e f treinta y ocho grados", "fiebre a b c d e f 38 grados"},
      {"fiebre a b c d e treinta y ocho grados", "fiebre a b c d e 38 <°C>"},
  };
  expect_stage(cases);
}

TEST(NumbersStage, UnitsDatesAndMeasures) {
  const Case cases[] = {
      {"cinco miligramos", "5 <mg>"},
      {"un miligramo", "1 <mg>"},
      {"cien miligramos por kilo al día", "100 <mg/kg/día>"},
      {"cien miligramos por kilo", "100 <mg/kg>"},
      {"uno con setenta metros", "1,70 <m>"},
      {"un metro con setenta", "1,70 <m>"},
      {"un metro con cinco", "1,05 <m>"},
      {"tres metros con veinte", "3 <m> con 20"},
      {"5 mg", "5 mg"},
      {"cuatro de octubre de dos mil veintiséis", "4 de octubre de 2026"},
      {"treinta y seis punto cinco", "36,5"},
      {"cero punto cero cinco", "0,05"},
  };
  expect_stage(cases);
}

TEST(NumbersUnits, EveryRowIsReachedAndWritten) {
  for (const auto& row : numbers::UNITS) {
    std::string spoken;
    for (auto w : row.words) spoken += " " + std::string(w);
    SCOPED_TRACE(spoken);
    const Toks t = tokens::tokenize("x" + spoken + " fin");
    // No earlier row shadows this one.
    EXPECT_EQ(numbers::unit_at(t, 1), (numbers::Unit{row.words.size(), row.symbol}));
    EXPECT_EQ(seq(numbers::apply(tokens::tokenize("cinco" + spoken))), "5 <" + std::string(row.symbol) + ">");
  }
  EXPECT_EQ(numbers::unit_at(tokens::tokenize("x miligramos, por kilo"), 1), (numbers::Unit{1, "mg"}));
  EXPECT_EQ(numbers::unit_at(tokens::tokenize("x"), 1), std::nullopt);
  EXPECT_EQ(numbers::unit_at(tokens::tokenize("x"), 7), std::nullopt);
}

TEST(NumbersTemperatureContext, LastSixTokensOfAnyKind) {
  const Toks near = {Tok::word("Fiebre"), Tok::punct(","), Tok::paragraph_break(), Tok::word("a"),
                     Tok::verbatim("b"), Tok::word("c")};
  EXPECT_TRUE(numbers::temperature_context(near));
  Toks far = near;
  far.push_back(Tok::word("d"));
  EXPECT_FALSE(numbers::temperature_context(far));
  EXPECT_FALSE(numbers::temperature_context({}));
  EXPECT_FALSE(numbers::temperature_context(Toks{Tok::punct("fiebre")}));
}

TEST(NumbersStage, OtherTokensPassUnchanged) {
  const Toks input = {Tok::verbatim("cinco"), Tok::punct("dos"), Tok::paragraph_break(), Tok::word("Hola"),
                      Tok::line_break()};
  EXPECT_EQ(numbers::apply(input), input);
}

}  // namespace
}  // namespace zentar::text
