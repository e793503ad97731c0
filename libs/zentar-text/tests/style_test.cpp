#include "zentar/text/style.hpp"

#include <gtest/gtest.h>

#include "stages_support.hpp"
#include "zentar/base/unicode.hpp"
#include "zentar/text/format.hpp"

namespace zentar::text {
namespace {

using fixtures::seq;

std::string base_upper(const std::string& s) { return base::unicode::to_upper(s); }

TEST(StyleApply, HeadingWordsAloneOnTheirLine) {
  for (auto w : style::HEADING_WORDS) {
    const std::string word(w);
    SCOPED_TRACE(word);
    const std::string upper = base_upper(word);
    EXPECT_EQ(seq(style::apply(tokens::tokenize(word + "."))), upper + " <.>");
    EXPECT_EQ(seq(style::apply(tokens::tokenize("fin\n\n" + word + ":"))), "fin ¶ " + upper + " <:>");
    EXPECT_EQ(seq(style::apply(tokens::tokenize("fin\n" + word + ","))), "fin ↵ " + upper + " <,>");
    // Mid-sentence, or followed by a word or another mark, it stays as dictated.
    EXPECT_EQ(seq(style::apply(tokens::tokenize("fin. " + word + ":"))), "fin <.> " + word + " <:>");
    EXPECT_EQ(seq(style::apply(tokens::tokenize(word + " vamos"))), word + " vamos");
    EXPECT_EQ(seq(style::apply(tokens::tokenize(word + ";"))), word + " <;>");
    EXPECT_EQ(seq(style::apply(tokens::tokenize(word))), word);
  }
}

TEST(StyleApply, NormWordsBeforeAFigure) {
  for (auto w : style::NORM_WORDS) {
    const std::string word(w);
    SCOPED_TRACE(word);
    const std::string capital = format::capitalize(word);
    EXPECT_EQ(seq(style::apply(tokens::tokenize(base_upper(word) + " 100"))), capital + " 100");
    EXPECT_EQ(seq(style::apply(tokens::tokenize("la " + word + " 1.072 de"))), "la " + capital + " 1.072 de");
    EXPECT_EQ(seq(style::apply(tokens::tokenize(word + " de"))), word + " de");
    // Not a heading word: alone on its line it is left as it is.
    EXPECT_EQ(seq(style::apply(tokens::tokenize(word + "."))), word + " <.>");
  }
}

TEST(StyleApply, ExactWordsAndUntouchedTokens) {
  const struct {
    Toks input;
    const char* expected;
  } cases[] = {
      {tokens::tokenize("Primero vamos"), "Primero vamos"},
      {tokens::tokenize("Primero."), "PRIMERO <.>"},
      {tokens::tokenize("septimo."), "septimo <.>"},
      {tokens::tokenize("resolucion 5"), "resolucion 5"},
      {tokens::tokenize("Ley Nº 5"), "Ley Nº 5"},
      {tokens::tokenize("ley cien"), "ley cien"},
      {tokens::tokenize("LEY 100"), "Ley 100"},
      {{Tok::word("ley"), Tok::punct("100")}, "ley <100>"},
      {{Tok::word("ley"), Tok::verbatim("100")}, "ley {100}"},
      {{Tok::word("ley"), Tok::word("")}, "ley "},
      {{Tok::verbatim("x"), Tok::word("primero"), Tok::punct(".")}, "{x} primero <.>"},
      {{Tok::verbatim("primero"), Tok::punct(".")}, "{primero} <.>"},
      {{Tok::punct("decreto"), Tok::word("5")}, "<decreto> 5"},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(seq(style::apply(c.input)), c.expected) << seq(c.input);
}

}  // namespace
}  // namespace zentar::text
