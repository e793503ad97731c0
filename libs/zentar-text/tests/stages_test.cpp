// The correction stages together, through the profile's pipeline (built here
// without a speller, so the spelling and accent stages are left out).
#include <gtest/gtest.h>

#include <random>

#include "zentar/base/utf8.hpp"
#include "zentar/text/corrector.hpp"

namespace zentar::text {
namespace {

struct Case {
  const char* dictated;
  const char* expected;
};

Corrector profile(bool legal, std::span<const user::UserEntry> entries = {}) {
  return Corrector::for_profile_with_templates(entries, {}, legal, nullptr);
}

void expect_correct(const Corrector& c, std::span<const Case> cases) {
  for (const auto& k : cases) EXPECT_EQ(c.correct(k.dictated), k.expected) << k.dictated;
}

TEST(StagesMedicine, VitalSignsDoseAndTemperature) {
  const Case cases[] = {
      {"paciente con tensión arterial ciento veinte sobre ochenta, recibe losartan cincuenta miligramos punto y "
       "aparte temperatura treinta y seis punto ocho grados",
       "Paciente con tensión arterial 120/80 mmHg, recibe losartán 50 mg.\n\nTemperatura 36,8 °C"},
      {"los artanas cien milig cada doce horas punto aparte ta ciento diez sobre setenta",
       "Losartán 100 mg cada 12 horas.\n\nTa 110/70 mmHg"},
      {"fiebre de treinta y ocho grados hace tres días", "Fiebre de 38 °C hace 3 días"},
      {"control el primero de enero a las tres y cuarenta de la tarde",
       "Control el 1.º de enero a las 3:40 de la tarde"},
      {"peso setenta kilos, talla uno con setenta metros", "Peso 70 kg, talla 1,70 m"},
      {"hola punto y aparte adiós", "Hola.\n\nAdiós"},
  };
  expect_correct(profile(false), cases);
}

TEST(StagesLaw, RulingHeadingsAndNorms) {
  const Case cases[] = {
      {"en consecuencia el despacho decide lo siguiente punto y aparte resuelve dos puntos punto y aparte primero "
       "punto declarar probada la excepción conforme a la ley cien de mil novecientos noventa y tres punto y aparte "
       "segundo punto condenar en costas al primero de los demandados punto",
       "En consecuencia el despacho decide lo siguiente.\n\nRESUELVE:\n\nPRIMERO. Declarar probada la excepción "
       "conforme a la Ley 100 de 1993.\n\nSEGUNDO. Condenar en costas al primero de los demandados."},
      {"señor juez e ese de punto y aparte según el código general del proceso y el decreto mil setenta y dos",
       "Señor juez E. S. D.\n\nSegún el Código General del Proceso y el Decreto 1072"},
      {"artículo mil quinientos treinta y tres del código civil", "Artículo 1533 del Código Civil"},
  };
  expect_correct(profile(true), cases);
}

TEST(StagesRecording, NoVoiceCommands) {
  const Corrector c = profile(false);
  EXPECT_EQ(c.correct_recording("hola punto y aparte adiós"), "Hola punto y aparte adiós");
  EXPECT_EQ(c.correct_recording("ciento veinte sobre ochenta punto setenta latidos"),
            "120/80 punto 70 latidos");
  EXPECT_EQ(c.correct_recording("borrar eso decreto mil setenta y dos"), "Borrar eso Decreto 1072");
  EXPECT_EQ(c.correct_recording("juan arroba correo punto com"), "juan@correo.com");
}

TEST(StagesMends, NumbersAddressesAndHeadings) {
  const Case cases[] = {
      // Both values of a blood pressure are whole; the "punto" ends the sentence.
      {"ciento veinte sobre ochenta punto setenta latidos", "120/80. 70 latidos"},
      {"tensión arterial ciento veinte sobre ochenta punto frecuencia cardíaca setenta latidos por minuto",
       "Tensión arterial 120/80 mmHg. Frecuencia cardíaca 70 latidos por minuto"},
      // The digits after a decimal mark are never scaled by a million word.
      {"uno punto treinta y tres millones", "1,33 millones"},
      {"nueve punto cinco millones de pesos", "9,5 millones de pesos"},
      // An assembled address keeps its case, even where a sentence starts.
      {"juan punto perez arroba correo punto com", "juan.perez@correo.com"},
      {"gracias punto y aparte ana arroba salud punto gov punto co", "Gracias.\n\nana@salud.gov.co"},
      // No period after a stronger mark.
      {"vino signo de interrogación punto y aparte sí", "Vino?\n\nSí"},
      // A dot between figures that are no thousands groups is not read away.
      {"3.5 miligramos", "3.5 miligramos"},
  };
  expect_correct(profile(false), cases);
}

TEST(StagesErase, TheLastSentenceGoes) {
  const Case cases[] = {
      {"primera frase punto segunda frase borrar eso tercera", "Primera frase. Tercera"},
      {"primera frase punto y aparte borra eso otra", "Otra"},
      {"borrar eso", ""},
      {"dosis de cinco miligramos coma borrar eso dosis de diez miligramos", "Dosis de 10 mg"},
  };
  expect_correct(profile(false), cases);
}

TEST(StagesLexicon, UserLayerComesFirst) {
  const user::UserEntry entries[] = {{"uci", "unidad de cuidados intensivos"}, {"", "Zentar"}};
  const Corrector c = profile(false, entries);
  EXPECT_EQ(c.correct("ingresa a uci"), "Ingresa a unidad de cuidados intensivos");
  EXPECT_EQ(profile(false).correct("ingresa a uci"), "Ingresa a UCI");
  EXPECT_EQ(profile(true).correct("ingresa a uci"), "Ingresa a UCI");
}

TEST(StagesBadInput, AnyTextGivesValidText) {
  std::mt19937 rng(11);
  const char* const WORDS[] = {"punto", "coma", "y", "aparte", "arroba", "co", "mil", "millones", "uno", "sobre",
                               "ochenta", "grados", "pesos", "de", "borrar", "eso", "\n", "\n\n", "¿", "«", "⌫",
                               "\xff", "\xc3", "primero", ".", ":", "ley", "100", "1.500", "cero", "metro", "con"};
  const Corrector c = profile(true);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int n = static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) {
      if (rng() % 5 == 0) {
        text += static_cast<char>(rng() % 256);
      } else {
        text += WORDS[rng() % std::size(WORDS)];
        text += ' ';
      }
    }
    EXPECT_TRUE(base::utf8::valid(c.correct(text))) << text;
    EXPECT_TRUE(base::utf8::valid(c.correct_recording(text))) << text;
  }
  std::string huge;
  for (int i = 0; i < 50'000; ++i) huge += "ciento veinte sobre ochenta punto mil pesos borrar eso ";
  EXPECT_TRUE(base::utf8::valid(c.correct(huge)));
  EXPECT_EQ(c.correct(""), "");
  EXPECT_EQ(c.correct(" \t  "), "");
}

}  // namespace
}  // namespace zentar::text
