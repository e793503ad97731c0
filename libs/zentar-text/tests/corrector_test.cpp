#include "zentar/text/corrector.hpp"

#include <gtest/gtest.h>

#include <random>

#include "zentar/base/utf8.hpp"
#include "zentar/test_support/dictation.hpp"
#include "zentar/text/visible.hpp"

namespace zentar::text {
namespace {

std::shared_ptr<const Speller> base_speller() {
  static const auto speller = std::make_shared<const Speller>(Speller::builtin());
  return speller;
}

TEST(Corrector, SharesTheBaseSpellerOnlyWithoutOwnWords) {
  const auto base = base_speller();
  const std::vector<user::UserEntry> entries{{"", "Pérez"}};
  const std::vector<templates::Template> tpls{{"ingreso", "Paciente"}};
  EXPECT_EQ(Corrector::for_profile_with_templates({}, {}, false, base).speller(), base);
  EXPECT_NE(Corrector::for_profile_with_templates(entries, {}, false, base).speller(), base);
  EXPECT_NE(Corrector::for_profile_with_templates({}, tpls, true, base).speller(), base);
  // A clone shares the speller of the corrector it was copied from.
  const auto own = Corrector::for_profile_with_templates(entries, tpls, false, base);
  const Corrector clone = own;  // NOLINT(performance-unnecessary-copy-initialization)
  EXPECT_EQ(clone.speller(), own.speller());
}

TEST(Corrector, ProfileWordsAreWrittenFormsThenTemplatePieces) {
  const std::vector<user::UserEntry> entries{{"doctor perez", "Dr. Pérez"}, {"", "covid19"}};
  const std::vector<templates::Template> tpls{{"x", "Paciente con dolor-abdominal, 3 días."}};
  EXPECT_EQ(profile_words(entries, tpls), (std::vector<std::string>{"Dr. Pérez", "covid19", "Paciente", "con", "dolor",
                                                                     "abdominal", "3", "días"}));
}

TEST(Corrector, EmptyAndBlankTextsGiveEmptyText) {
  const auto c = Corrector::for_profile_with_templates({}, {}, false, base_speller());
  for (const char* text : {"", " ", "\t  \r", " \n ", "\n\n"}) {
    EXPECT_EQ(c.correct(text), "");
    EXPECT_EQ(c.correct_recording(text), "");
  }
}

// The whole pipeline with the built-in speller and lexicons.
TEST(Corrector, CorrectsDictationAndKeepsCommandsInRecordings) {
  const auto med = Corrector::for_profile_with_templates({}, {}, false, base_speller());
  struct Case {
    const char* text;
    const char* dictation;
    const char* recording;
  };
  const Case cases[] = {
      {"hola punto y aparte adiós", "Hola.\n\nAdiós", "Hola punto y aparte adiós"},
      {"paciente con tensión arterial ciento veinte sobre ochenta, recibe losartan cincuenta miligramos punto y "
       "aparte temperatura treinta y seis punto ocho grados",
       "Paciente con tensión arterial 120/80 mmHg, recibe losartán 50 mg.\n\nTemperatura 36,8 °C",
       "Paciente con tensión arterial 120/80 mmHg, recibe losartán 50 mg punto y aparte temperatura 36,8 °C"},
      {"juan punto perez arroba gmail punto com es mi correo", "juan.perez@gmail.com es mi correo",
       "juan.perez@gmail.com es mi correo"},
      {"el medico vio el torax punto pulmon sin estertores coma abdomen blando",
       "El médico vio el tórax. Pulmón sin estertores, abdomen blando",
       "El médico vio el tórax punto pulmón sin estertores coma abdomen blando"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(med.correct(c.text), c.dictation);
    EXPECT_EQ(med.correct_recording(c.text), c.recording);
  }
  // The user's entry wins over the lexicons; a template is typed as written.
  const std::vector<user::UserEntry> entries{{"hache te a", "hipertensión arterial"}};
  const std::vector<templates::Template> tpls{{"control", "Control en un mes."}};
  const auto own = Corrector::for_profile_with_templates(entries, tpls, false, base_speller());
  EXPECT_EQ(own.correct("antecedente de hache te a punto plantilla control"),
            "Antecedente de hipertensión arterial. Control en un mes.");
}

// Any bytes give an answer that is valid UTF-8, never a crash.
TEST(Corrector, SurvivesArbitraryAndHugeInput) {
  const std::vector<user::UserEntry> entries{{"eme ge", "mg"}};
  const std::vector<templates::Template> tpls{{"ingreso", "Paciente."}};
  const auto c = Corrector::for_profile_with_templates(entries, tpls, false, base_speller());
  std::mt19937 rng(12345);
  const std::string alphabet[] = {"punto", " ", "coma", "y", "aparte", "\n", "\n\n", "\xFF", "\xC3", "ñ", ".",
                                  ",",     "¿", "(",    "«", "”",      "uno", "mil",  "\r",   "plantilla", "ingreso",
                                  "arroba", "⌫", "borrar", "eso", "treinta", "grados", "sobre", "ochenta", "\"", "\xE2\x82"};
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const int n = static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) text += alphabet[rng() % std::size(alphabet)];
    EXPECT_TRUE(base::utf8::valid(c.correct(text))) << text;
    EXPECT_TRUE(base::utf8::valid(c.correct_recording(text))) << text;
  }
  for (const char* only_marks : {"...", ",;:", "¿?¡!()«»", "⌫"}) EXPECT_TRUE(base::utf8::valid(c.correct(only_marks)));

  std::string huge;
  while (huge.size() < (1u << 20)) huge += test_support::CLINICAL_DICTATION;
  const std::string out = c.correct(huge);
  EXPECT_TRUE(base::utf8::valid(out));
  EXPECT_GT(out.size(), huge.size() / 2);
}

TEST(Corrector, NothingInvisibleReachesTheText) {
  const auto c = Corrector::for_profile_with_templates({}, {}, false, base_speller());
  const std::string hostile = std::string("dolor\0 tor") + "\xE2\x80\xAE" + "acico\x07 leve \xE2\x81\xA6" + "fiebre\xC2\x85";
  for (const std::string& out : {c.correct(hostile), c.correct_recording(hostile)}) {
    EXPECT_TRUE(base::utf8::valid(out));
    base::utf8::for_each(out, [&](char32_t ch, std::size_t, std::size_t) { EXPECT_FALSE(is_invisible(ch)) << out; });
    EXPECT_NE(out.find("leve"), std::string::npos) << out;
  }
}

TEST(RemoveInvisible, KeepsLineBreaksTabsAndVisibleText) {
  const std::pair<std::string, std::string> cases[] = {
      {std::string("a\0b", 3), "ab"},
      {"a\x01\x1F\x7F" "b", "ab"},
      {"l\u00EDnea\n\tsigue\r\nfin", "l\u00EDnea\n\tsigue\r\nfin"},
      {"\xC2\x80x\xC2\x9F", "x"},                                    // C1 controls
      {"\u202Eabc\u202C \u2066d\u2069\u200E\u200F\u061C", "abc d"},  // bidirectional marks
      {"\u00F1and\u00FA \u2014 \U0001F600", "\u00F1and\u00FA \u2014 \U0001F600"},
      {"roto\xFF", "roto\xFF"},  // invalid bytes are not ours to judge here
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(remove_invisible(in), want) << in;
}

}  // namespace
}  // namespace zentar::text
