#include "zentar/text/format.hpp"

#include <gtest/gtest.h>

#include "tok_builders.hpp"

namespace zentar::text {
namespace {

using namespace zentar::text::fixtures;  // NOLINT(google-build-using-namespace)

struct RenderCase {
  Toks tokens;
  const char* expected;
};

TEST(Render, CleansSpacesAndCapitalises) {
  const RenderCase cases[] = {
      {{}, ""},
      {{p(","), p("."), p(";"), p("?")}, "?"},
      {{w("hola"), p(","), p(".")}, "Hola."},
      {{w("hola"), p("."), p(",")}, "Hola."},
      {{w("hola"), p("."), p(".")}, "Hola."},
      {{w("hola"), p("?"), p("?")}, "Hola??"},
      {{w("hola"), p("!"), p("!")}, "Hola!!"},
      {{w("uno"), p(","), P, w("dos")}, "Uno.\n\nDos"},
      {{w("uno"), p(")"), P, w("dos")}, "Uno).\n\nDos"},
      {{w("uno"), p("?"), P}, "Uno?\n\n"},
      {{w("uno"), P, P, w("dos")}, "Uno.\n\nDos"},
      {{w("uno"), L, L, w("dos")}, "Uno\n\nDos"},
      {{w("uno"), L, w("dos")}, "Uno\nDos"},
      {{P, p(","), w("dos")}, "\n\nDos"},
      {{p("¿"), w("qué"), p("?")}, "¿Qué?"},
      {{w("dijo"), p("("), w("algo"), p(")")}, "Dijo (algo)"},
      {{p("«"), w("sí"), p("»")}, "«Sí»"},
      {{v("Fin del informe."), p("."), w("siguiente")}, "Fin del informe. Siguiente"},
      {{v("nota\n"), w("uno")}, "Nota\nUno"},
      {{v("juan@x.co"), p(","), w("gracias")}, "Juan@x.co, gracias"},
      {{w("dice"), p("\""), w("no"), p("\"")}, "Dice \" no \""},
      {{w("fin"), p("."), p("¿"), w("sigue"), p("?")}, "Fin. ¿Sigue?"},
      {{w("uno"), p(","), p("?")}, "Uno?"},
      {{w("uno"), p("."), w("dos"), p("!"), w("tres"), p(":"), w("cuatro")}, "Uno. Dos! Tres: cuatro"},
      {{w("dosis"), w("50"), p("mg"), p(".")}, "Dosis 50 mg."},
      {{w("uno"), p("”"), P, w("dos")}, "Uno”.\n\nDos"},
      {{w("uno"), v("texto"), P, w("dos")}, "Uno texto\n\nDos"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format::render(c.tokens), c.expected) << tokens::describe(c.tokens);
  }
}

TEST(Capitalize, UsesFullUpperCaseMapping) {
  const std::pair<const char*, const char*> cases[] = {
      {"ñandú", "Ñandú"}, {"ß", "SS"}, {"", ""}, {"élite", "Élite"}, {"ǆ", "Ǆ"}, {"1a", "1a"}, {"ŉ", "ʼN"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(format::capitalize(in), out) << in;
}

}  // namespace
}  // namespace zentar::text
