#include "zentar/text/commands.hpp"

#include <gtest/gtest.h>

#include "stages_support.hpp"
#include "zentar/base/unicode.hpp"
#include "zentar/text/corrector.hpp"
#include "zentar/text/format.hpp"

namespace zentar::text {
namespace {

using fixtures::seq;

std::string join(const std::vector<std::string_view>& words) {
  std::string out;
  for (auto w : words) out += (out.empty() ? "" : " ") + std::string(w);
  return out;
}

Toks words_of(std::string_view text) { return tokens::tokenize(text); }

struct Case {
  const char* dictated;
  const char* expected;
};

void expect_stages(Toks (*stages)(const Toks&), std::span<const Case> cases) {
  for (const auto& c : cases) EXPECT_EQ(seq(stages(words_of(c.dictated))), c.expected) << c.dictated;
}

TEST(CommandsMulti, EveryRowGivesItsOutputsInAnyCase) {
  for (const auto& row : commands::MULTI_COMMANDS) {
    const std::string spoken = join(row.words);
    SCOPED_TRACE(spoken);
    Toks expected = {Tok::word("antes")};
    for (auto o : row.outputs) {
      expected.push_back(o == "¶" ? Tok::paragraph_break() : o == "↵" ? Tok::line_break() : Tok::punct(o));
    }
    expected.push_back(Tok::word("después"));
    EXPECT_EQ(commands::apply_multi(words_of("antes " + spoken + " después")), expected);
    EXPECT_EQ(commands::apply_multi(words_of("antes " + base::unicode::to_upper(spoken) + " después")), expected);
    // Cut short at the end of the text, a command is only words.
    const Toks partial = words_of("antes " + spoken.substr(0, spoken.rfind(' ')));
    EXPECT_EQ(commands::apply_multi(partial), partial);
  }
}

TEST(CommandsMulti, TableOrderMarksAndAccents) {
  const Case cases[] = {
      {"Punto Y Aparte", "<.> ¶"},
      {"punto y a parte sigue", "<.> ¶ sigue"},
      {"punto y coma", "<;>"},
      {"dos puntos", "<:>"},
      {"punto, y aparte", "punto <,> y aparte"},
      {"nuevo párrafo nueva línea nueva linea", "¶ ↵ ↵"},
      {"abrir parentesis signo de interrogacion", "abrir parentesis signo de interrogacion"},
      {"abre comillas sí cierra comillas", "<“> sí <”>"},
      {"borrar eso borra eso", "<⌫> <⌫>"},
      {"punto y", "punto y"},
      {"", ""},
  };
  expect_stages(commands::apply_multi, cases);
}

// Both command stages, as the pipeline runs them around the number stage.
TEST(CommandsStages, CommandWordsInOrdinaryPhrasesStayWords) {
  const Case cases[] = {
      {"se sospecha coma urémico", "se sospecha coma urémico"},
      {"coma Hiperosmolar", "coma Hiperosmolar"},
      {"no coma alimentos salados", "no coma alimentos salados"},
      {"que se coma la sopa", "que se coma la sopa"},
      {"no coma la sopa", "no <,> la sopa"},
      {"dolor coma náuseas", "dolor <,> náuseas"},
      {"sube dos puntos respecto al ingreso", "sube dos puntos respecto al ingreso"},
      {"bajaron solo dos puntos por encima", "bajaron solo dos puntos por encima"},
      {"sube dos puntos", "sube <:>"},
      {"plan dos puntos más líquidos", "plan <:> más líquidos"},
      {"uno u dos puntos", "uno u dos puntos"},
      {"de 1 a dos puntos", "de 1 a dos puntos"},
      {"nueva línea de tratamiento", "nueva línea de tratamiento"},
      {"nueva linea con", "nueva linea con"},
      {"nueva línea control", "↵ control"},
      {"otro punto aparte", "otro punto aparte"},
      // After "otro" a dictated "y" makes it the command: "el uno y el otro. ¶".
      {"otro punto y aparte", "otro <.> ¶"},
      {"otro punto", "otro <.>"},
      {"el signo de interrogación", "el signo de interrogación"},
  };
  expect_stages([](const Toks& t) { return commands::apply_single(commands::apply_multi(t)); }, cases);
}

TEST(CommandsStages, VariantKeepsItsWordsWhereTheCommandDoesNot) {
  const struct {
    const char *before, *dictated, *command, *after;
    bool expected;
  } cases[] = {
      {"merece un", "punto aparte", "punto y aparte", "en el análisis", true},
      {"merece otro", "punto aparte", "punto y aparte", "", true},
      {"el", "punto seguido", "punto", "", true},
      {"en el", "punto y seguido", "punto", "de la frase", true},
      {"se canaliza una", "nueva linia", "nueva línea", "", true},
      {"nada más", "nueva linia", "nueva línea", "de tratamiento", true},
      // Where the command stands, the row applies.
      {"hola", "punto aparte", "punto y aparte", "adiós", false},
      {"", "punto aparte", "punto y aparte", "", false},
      {"el uno y el otro", "punto y a parte", "punto y aparte", "", false},
      {"fin", "punto seguido", "punto", "", false},
      {"nada más", "nueva linia", "nueva línea", "control", false},
      // A value that spells no command, or a part of one, is no concern of the commands.
      {"el", "punto y", "punto y", "", false},
      {"el", "paciente", "paciente", "", false},
      {"el", "punto", "", "", false},
      {"el", "código civil", "Código Civil", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(commands::variant_left_as_words(words_of(c.before), words_of(c.dictated), words_of(c.command),
                                              words_of(c.after)),
              c.expected)
        << c.before << " | " << c.dictated;
  }
}

TEST(CommandsSingle, LoneWordsBecomeMarks) {
  for (const auto& c : commands::SINGLE_COMMANDS) {
    const Toks out = commands::apply_single(words_of("uno " + base::unicode::to_upper(c.word) + " dos"));
    EXPECT_EQ(out, (Toks{Tok::word("uno"), Tok::punct(c.writes), Tok::word("dos")})) << c.word;
  }
  // Other tokens are left alone, whatever their text.
  const Toks others = {Tok::punct("punto"), Tok::verbatim("coma"), Tok::word("puntos"), Tok::paragraph_break()};
  EXPECT_EQ(commands::apply_single(others), others);
}

TEST(CommandsErase, RemovesTheSentenceBefore) {
  const Tok E = Tok::punct("⌫");
  const struct {
    Toks input;
    const char* expected;
  } cases[] = {
      {{Tok::word("Hola"), Tok::punct("."), Tok::word("Dije"), Tok::punct(","), Tok::word("que"), Tok::word("sí"), E},
       "Hola <.>"},
      {{Tok::word("Hola"), Tok::punct("."), Tok::paragraph_break(), E}, ""},
      {{Tok::word("uno"), Tok::punct("?"), Tok::word("dos"), Tok::punct("!"), Tok::word("tres"), Tok::punct("."), E,
        E},
       "uno <?>"},
      {{E, Tok::word("hola")}, "hola"},
      {{Tok::word("uno"), Tok::line_break(), Tok::punct("¿"), Tok::word("dos"), Tok::verbatim("x@y.co"),
        Tok::punct(":"), E, Tok::word("tres")},
       "uno ↵ tres"},
      {{Tok::word("uno"), Tok::punct("."), Tok::word("dos"), E, Tok::word("tres")}, "uno <.> tres"},
      {{Tok::punct("("), Tok::punct(","), E}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(seq(commands::apply_erase(c.input)), c.expected) << seq(c.input);
}

TEST(CommandsErase, DetectedInRawWords) {
  using W = std::vector<std::string>;
  const struct {
    W words;
    bool expected;
  } cases[] = {
      {{"Borra,", "eso."}, true},
      {{"¡Borrar", "eso!"}, true},
      {{"y", "BORRAR", "ESO"}, true},
      {{"borrar", "esto"}, false},
      {{"borrar"}, false},
      {{"borrar", ",", "eso"}, false},
      {{"eso", "borrar"}, false},
      {{}, false},
      {{"\xff\xfe", "borra", "\x80"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(commands::has_erase(c.words), c.expected);
    EXPECT_EQ(Corrector::has_erase(c.words), c.expected);
  }
}

TEST(CommandHelp, JsonRowsHaveTheirThreeKeysInOrder) {
  const auto all = commands::help_json();
  ASSERT_TRUE(all.is_array());
  ASSERT_EQ(all.size(), commands::COMMAND_HELP.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto& row = commands::COMMAND_HELP[i];
    EXPECT_EQ(all[i].dump(), "{\"group\":\"" + std::string(row.group) + "\",\"say\":\"" + std::string(row.say) +
                                 "\",\"writes\":\"" + std::string(row.writes) + "\"}");
  }
  EXPECT_EQ(all.size(), 18u);
}

TEST(CommandHelp, NumberRowsDescribeWhatDictationWrites) {
  const Corrector c = Corrector::for_profile_with_templates({}, {}, false, nullptr);
  std::size_t checked = 0;
  for (const auto& row : commands::COMMAND_HELP) {
    if (row.group != "Números y unidades") continue;
    EXPECT_EQ(c.correct(row.say), format::capitalize(row.writes)) << row.say;
    ++checked;
  }
  EXPECT_EQ(checked, 5u);
}

}  // namespace
}  // namespace zentar::text
