#include "zentar/text/lexicon.hpp"

#include <gtest/gtest.h>

#include <ranges>

#include "stages_support.hpp"
#include "zentar/base/unicode.hpp"
#include "zentar/data/data.hpp"

namespace zentar::text {
namespace {

using fixtures::seq;

struct BuiltIn {
  const char* file;
  std::string_view (*text)();
  std::size_t bytes;
  std::size_t entries;
};

const BuiltIn BUILT_IN[] = {
    {"lexico_medicina.tsv", lexicon::medicine_text, 1035, 30},
    {"lexico_derecho.tsv", lexicon::law_text, 938, 15},
    {"lexico_general.tsv", lexicon::general_text, 940, 20},
};

TEST(LexiconBuiltIn, FilesAreEmbeddedWholeAndEveryRowApplies) {
  for (const auto& b : BUILT_IN) {
    SCOPED_TRACE(b.file);
    const std::string_view text = b.text();
    EXPECT_EQ(text, data::text(b.file));
    EXPECT_EQ(text.size(), b.bytes);
    EXPECT_EQ(text.find('\r'), std::string_view::npos);
    EXPECT_TRUE(text.ends_with('\n'));

    Lexicon lex;
    lex.add_tsv(text);
    EXPECT_EQ(lex.size(), b.entries);
    // Each row of the file, dictated alone, comes out as its written form.
    std::size_t rows = 0;
    for (std::string_view line : std::views::split(text, '\n') | std::views::transform([](auto r) {
                                   return std::string_view(r.begin(), r.end());
                                 })) {
      if (line.empty() || line.front() == '#') continue;
      const std::size_t tab = line.find('\t');
      ASSERT_NE(tab, std::string_view::npos) << line;
      ASSERT_EQ(line.find('\t', tab + 1), std::string_view::npos) << line;
      ++rows;
      const std::string dictated(line.substr(0, tab));
      EXPECT_EQ(seq(lex.apply(tokens::tokenize(dictated))), seq(tokens::tokenize(line.substr(tab + 1)))) << dictated;
      // Keys are compared lower-cased.
      EXPECT_EQ(seq(lex.apply(tokens::tokenize(base::unicode::to_upper(dictated)))),
                seq(tokens::tokenize(line.substr(tab + 1))))
          << dictated;
    }
    EXPECT_EQ(rows, b.entries);
  }
}

struct Case {
  const char* dictated;
  const char* expected;
};

void expect_applied(const Lexicon& lex, std::span<const Case> cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(seq(lex.apply(tokens::tokenize(c.dictated))), c.expected) << c.dictated;
  }
}

Lexicon all_layers() {
  Lexicon lex;
  lex.add_tsv(lexicon::medicine_text());
  lex.add_tsv(lexicon::law_text());
  lex.add_tsv(lexicon::general_text());
  return lex;
}

TEST(LexiconApply, LongestWindowOfWordsOnly) {
  const Lexicon lex = all_layers();
  EXPECT_EQ(lex.longest(), 7u);  // "código de la infancia y la adolescencia"
  const Case cases[] = {
      {"Los Artanas", "losartán"},
      {"LOS artanas cincuenta", "losartán cincuenta"},
      {"Losartán", "Losartán"},
      {"ácido acetil salicílico", "ácido acetilsalicílico"},
      {"dosis de acetil salicílico", "dosis de acetilsalicílico"},
      {"código, civil", "código <,> civil"},
      {"el código civil.", "el Código Civil <.>"},
      {"(código civil)", "<(> Código Civil <)>"},
      {"e ese de", "E <.> S <.> D <.>"},
      {"punto aparte", "punto y aparte"},
      {"punto y a parte", "punto y aparte"},
      {"rayos equis de tórax", "rayos X de tórax"},
      {"código de la infancia y la adolescencia", "Código de la Infancia y la Adolescencia"},
      {"código de la infancia y la", "código de la infancia y la"},
      {"", ""},
  };
  expect_applied(lex, cases);
}

TEST(LexiconApply, BreaksAndVerbatimInterruptAPhrase) {
  const Lexicon lex = all_layers();
  const Toks input = {Tok::word("código"), Tok::line_break(), Tok::word("civil"), Tok::word("código"),
                      Tok::verbatim("x"), Tok::word("civil")};
  EXPECT_EQ(lex.apply(input), input);
}

TEST(LexiconLoad, LinesAndPrecedence) {
  Lexicon lex;
  lex.add_tsv(
      "# comentario\tcon tabulador\n"
      "   # comentario sangrado\tx\n"
      "\n"
      "sin tabulador\n"
      "\tclave vacía\n"
      "UCI\tunidad de cuidados intensivos\r\r\n"
      "uci\tsegunda\n"
      "eh\t   \n"
      "a\tb\tc\n"
      "punto aparte\tpunto y aparte\n"
      "punto y\tMAL\n"
      "  doble   blanco \t  escrito  ");
  lex.add_tsv("uci\tUCI\nnueva\tagregada");
  EXPECT_EQ(lex.size(), 7u);
  const Case cases[] = {
      // the first entry for a key wins, within one text and across texts
      {"uci", "unidad de cuidados intensivos"},
      {"nueva", "agregada"},
      // an empty written form removes the phrase
      {"eh bien", "bien"},
      // only the first tab separates
      {"a", "b c"},
      // a replacement is never matched again
      {"punto aparte", "punto y aparte"},
      {"doble blanco", "escrito"},
      {"comentario sangrado", "comentario sangrado"},
      {"sin tabulador", "sin tabulador"},
      {"clave vacía", "clave vacía"},
  };
  expect_applied(lex, cases);
}

TEST(LexiconApply, CommandVariantsOnlyWhereTheCommandStands) {
  Lexicon lex = all_layers();
  // A user's shortcut for a command is no variant of it: it applies everywhere.
  lex.add_tsv("pya\tpunto y aparte\nnueva línea celular\tnueva línea celular\n");
  const Case cases[] = {
      {"merece un punto aparte en el análisis", "merece un punto aparte en el análisis"},
      {"otro punto aparte", "otro punto aparte"},
      {"otro punto y a parte", "otro punto y aparte"},
      {"en un punto y a parte", "en un punto y a parte"},
      {"el punto seguido", "el punto seguido"},
      {"el punto y seguido", "el punto y seguido"},
      {"un pya", "un punto y aparte"},
      // The command's own place.
      {"hola punto aparte adiós", "hola punto y aparte adiós"},
      {"merece punto aparte", "merece punto y aparte"},
      {"fin punto y seguido", "fin punto"},
      {"(punto aparte)", "<(> punto y aparte <)>"},
  };
  expect_applied(lex, cases);
}

TEST(LexiconApply, EmptyLexiconChangesNothing) {
  const Lexicon lex;
  const Toks input = tokens::tokenize("los artanas, uci\n\nfin");
  EXPECT_EQ(lex.apply(input), input);
  EXPECT_EQ(lex.longest(), 0u);
}

}  // namespace
}  // namespace zentar::text
