#include <gtest/gtest.h>

#include "tagger_context.hpp"
#include "zentar/text/tagger.hpp"

namespace zentar::text {
namespace {

using Range = std::pair<std::size_t, std::size_t>;

TEST(Boundaries, CommaEndsAClauseLineFeedAlsoASentence) {
  const std::string text = "dolor, radio\nfémur.tibia  codo;x";
  const auto words = terms::words(text);
  const Boundaries b(words, text);
  // words: dolor radio fémur tibia codo x
  const bool clause[] = {false, true, true, true, false, true};
  const bool sentence[] = {false, false, true, true, false, true};
  const bool blank[] = {false, false, false, false, true, false};
  for (std::size_t t = 0; t < words.size(); ++t) {
    EXPECT_EQ(b.clause_before(t), clause[t]) << t;
    EXPECT_EQ(b.sentence_before(t), sentence[t]) << t;
    EXPECT_EQ(b.blank_before(t), blank[t]) << t;
  }
  EXPECT_FALSE(b.clause_before(99));
}

TEST(Boundaries, SentencesAndClauseWindows) {
  struct Case {
    const char* text;
    std::size_t i, l;
    Range sentence, window;
  };
  const Case cases[] = {
      // Five words each side, no further.
      {"a b c d e f g h i j k l m", 6, 6, {0, 12}, {1, 11}},
      // A comma stops the window but not the sentence.
      {"a b c, d e f g", 4, 4, {0, 6}, {3, 6}},
      // Word 0 has no boundary before it.
      {"radio y fémur. otra frase aquí", 0, 0, {0, 2}, {0, 2}},
      {"uno. dos tres; cuatro", 1, 2, {1, 2}, {1, 2}},
      // "? ! ;" and a line feed end sentences too.
      {"a? b! c\nd e", 3, 4, {3, 4}, {3, 4}},
  };
  for (const auto& c : cases) {
    const auto words = terms::words(c.text);
    const Boundaries b(words, c.text);
    EXPECT_EQ(b.sentence(c.i, c.l), c.sentence) << c.text;
    EXPECT_EQ(b.clause_window(c.i, c.l), c.window) << c.text;
  }
}

TEST(OtherSense, EverydayUsesOfDoubleSenseWords) {
  struct Case {
    const char* text;
    std::size_t first, count;
    bool want;
  };
  const Case cases[] = {
      // Names: a reporting verb after the word, a capital in mid-sentence, a title before it.
      {"Iris dice que vendrá", 0, 1, true},
      {"iris. Dice que vendrá", 0, 1, true},
      {"vino con la paciente Iris", 4, 1, true},
      {"Iris normal", 0, 1, false},
      {"la señora Iris", 2, 1, true},
      {"la señora. Iris", 2, 1, false},
      {"doña Cara", 1, 1, true},
      // A front.
      {"al frente", 1, 1, true},
      {"del frente", 1, 1, true},
      {"la frente", 1, 1, false},
      // An appendix of a document.
      {"ver anexo 3", 1, 1, true},
      {"ver anexo IV", 1, 1, true},
      {"ver anexo iv", 1, 1, false},
      // The radio.
      {"escucho radio", 1, 1, true},
      {"la radio", 1, 1, true},
      {"el radio", 1, 1, false},
      {"escuchaba música en radio", 3, 1, false},
      {"oye su radio", 2, 1, true},
      // The language, without its accent.
      {"habla ingles", 1, 1, true},
      {"clases de ingles", 2, 1, true},
      {"aleman e ingles", 2, 1, true},
      {"ingles fluido", 0, 1, true},
      {"ingles y frances", 0, 1, true},
      {"dolor en ingles", 2, 1, false},
      // A figurative right hand (the hit being the hand and its side).
      {"es mi mano derecha", 2, 2, true},
      {"la mano derecha del director", 1, 2, true},
      {"la mano derecha del paciente", 1, 2, false},
      {"la mano derecha, del director", 1, 2, false},
      {"la mano grande del director", 1, 2, false},
      // Years written without "ñ".
      {"cinco anos", 1, 1, true},
      {"5 anos", 1, 1, true},
      {"hace anos", 1, 1, true},
      {"el ano pasado", 1, 1, true},
      {"tiene anos de vida", 1, 1, false},
      {"20 anos de edad", 1, 1, true},
      {"anos de edad", 0, 1, true},
      {"ano doloroso", 0, 1, false},
      {"ano, pasado", 0, 1, false},
      // A mother.
      {"mi mama dolorosa", 1, 1, false},
      {"mi mama", 1, 1, true},
      {"la mama del niño", 1, 1, true},
      {"la mama de la paciente", 1, 1, true},
      {"pregunta por la mama", 3, 1, true},
      {"la mama y el papa", 1, 1, true},
      {"la mama refiere dolor", 1, 1, true},
      {"la mama derecha", 1, 1, false},
      {"la mama, el papa", 1, 1, false},
      // Words without a rule.
      {"la rodilla", 1, 1, false},
  };
  for (const auto& c : cases) {
    const auto words = terms::words(c.text);
    const Boundaries b(words, c.text);
    EXPECT_EQ(other_sense(words, b, c.first, c.count), c.want) << c.text;
  }
}

}  // namespace
}  // namespace zentar::text
