#include "zentar/text/tokens.hpp"

#include <gtest/gtest.h>

#include "tok_builders.hpp"

namespace zentar::text {
namespace {

using namespace zentar::text::fixtures;  // NOLINT(google-build-using-namespace)

struct TokenizeCase {
  const char* text;
  Toks expected;
};

TEST(Tokenize, SplitsWordsMarksAndBreaks) {
  const TokenizeCase cases[] = {
      {"", {}},
      {" \t \n", {}},
      {"\n\n\r\n", {}},
      {"   ", {}},
      {"¿Cómo (dijo),?", {p("¿"), w("Cómo"), p("("), w("dijo"), p(")"), p(","), p("?")}},
      {"¿Qué?", {p("¿"), w("Qué"), p("?")}},
      {"(hola),", {p("("), w("hola"), p(")"), p(",")}},
      {"...", {p("."), p("."), p(".")}},
      {"a\n\nb", {w("a"), P, w("b")}},
      {"a\n\n\nb", {w("a"), P, L, w("b")}},
      {"a\n", {w("a"), L}},
      {"a\n\n", {w("a"), P}},
      {"uno\r\ndos", {w("uno"), L, w("dos")}},
      {"3.5 paquetes/año.", {w("3.5"), w("paquetes/año"), p(".")}},
      {"«sí»", {p("«"), w("sí"), p("»")}},
      {"\"cita\"", {p("\""), w("cita"), p("\"")}},
      {"a\u00A0b", {w("a"), w("b")}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tokens::tokenize(c.text), c.expected) << "text: " << c.text;
  }
}

TEST(Tokenize, ReplacesInvalidUtf8) {
  const Toks t = tokens::tokenize("ma\xC3\xB1\xFF" "ana \xE2\x82");
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].text, "ma\xC3\xB1\xEF\xBF\xBD" "ana");
  EXPECT_EQ(t[1].text, "\xEF\xBF\xBD");
}

TEST(Tok, LowerOnlyForWords) {
  EXPECT_EQ(Tok::word("ÁRBOL").lower(), "árbol");
  EXPECT_EQ(Tok::punct(".").lower(), std::nullopt);
  EXPECT_EQ(Tok::verbatim("X").lower(), std::nullopt);
  EXPECT_EQ(P.lower(), std::nullopt);
}

}  // namespace
}  // namespace zentar::text
