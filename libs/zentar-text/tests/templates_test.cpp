#include "zentar/text/templates.hpp"

#include <gtest/gtest.h>

#include "tok_builders.hpp"

namespace zentar::text::templates {
namespace {

using namespace zentar::text::fixtures;  // NOLINT(google-build-using-namespace)

std::string chars(std::size_t n, const char* c = "é") {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += c;
  return s;
}

TEST(Templates, KeyForms) {
  const std::pair<const char*, const char*> cases[] = {
      {"Evolución,", "evolucion"}, {"Rx-tórax", "rxtorax"}, {"Niño", "niño"}, {"¿", ""}, {"UCI)", "uci"},
      {"2", "2"},                  {"\xff", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(norm(in), out) << in;
  EXPECT_EQ(name_key("  Nota de evolución (UCI) - "), (std::vector<std::string>{"nota", "de", "evolucion", "uci"}));
}

TEST(Templates, Normalize) {
  std::vector<Template> in = {
      {"Nota  de ingreso", "Texto uno"},
      {"nota de ingreso", "Texto dos"},       // same key: dropped
      {"Vacía", " \n\t "},                    // empty text: dropped
      {"Plantilla", "Sin nombre"},            // name empty once "plantilla" goes
      {"  PLANTILLA  control\t2 ", "a\r\nb\rc\r\n"},
      {chars(70), "largo"},
      {"Texto largo", chars(6000, "a")},
  };
  const auto out = normalize(in);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0], (Template{"Nota de ingreso", "Texto uno"}));
  EXPECT_EQ(out[1], (Template{"control 2", "a\nb\rc"}));
  EXPECT_EQ(out[2], (Template{chars(60), "largo"}));
  EXPECT_EQ(out[3].text, chars(5000, "a"));
}

TEST(Templates, NormalizeKeepsTheFirstTwoHundred) {
  std::vector<Template> in;
  for (int i = 0; i < 250; ++i) in.push_back({"nota " + std::to_string(i), "texto"});
  const auto out = normalize(in);
  ASSERT_EQ(out.size(), MAX_TEMPLATES);
  EXPECT_EQ(out.back().name, "nota 199");
}

struct ApplyCase {
  Toks in;
  Toks out;
};

TEST(Templates, Apply) {
  const Templates t(normalize(std::vector<Template>{
      {"nota", "NOTA"}, {"Nota de ingreso", "INGRESO"}, {"Control 2", "CONTROL"}, {"eco", "plantilla nota"}}));
  const ApplyCase cases[] = {
      {{w("plantilla"), w("nota"), w("de"), w("ingreso")}, {v("INGRESO")}},
      {{w("plantilla"), w("nota"), w("de"), w("evolución")}, {v("NOTA"), w("de"), w("evolución")}},
      {{w("Plantilla"), p(","), w("nota"), w("de"), w("ingreso"), p(".")}, {v("INGRESO")}},
      {{w("dijo"), p(","), w("plantilla"), w("nota"), w("paciente")}, {w("dijo"), p(","), v("NOTA"), w("paciente")}},
      {{w("plantilla")}, {w("plantilla")}},
      {{w("plantilla"), p(".")}, {w("plantilla"), p(".")}},
      {{w("plantilla"), L, w("nota")}, {w("plantilla"), L, w("nota")}},  // a break ends the name
      {{w("plantilla"), P, w("nota")}, {w("plantilla"), P, w("nota")}},
      {{w("plantilla"), w("control"), w("2")}, {v("CONTROL")}},
      {{w("plantilla"), w("control"), w("dos")}, {w("plantilla"), w("control"), w("dos")}},
      {{w("plantilla"), w("plantilla"), w("nota")}, {w("plantilla"), v("NOTA")}},
      {{w("plantilla"), w("eco")}, {v("plantilla nota")}},  // inserted text is not searched again
      {{w("plantilla"), w("¿"), w("nota")}, {w("plantilla"), w("¿"), w("nota")}},
  };
  for (const auto& c : cases) EXPECT_EQ(t.apply(c.in), c.out) << tokens::describe(c.in);
}

TEST(Templates, ManyTemplateWordsExpandEachInTurn) {
  // Only as many words as the longest name are read after each "plantilla";
  // punctuation in between does not count.
  const Templates t(normalize(std::vector<Template>{{"nota", "NOTA"}, {"nota de ingreso", "INGRESO"}}));
  Toks in, want;
  for (int i = 0; i < 2000; ++i) {
    for (Tok x : {w("plantilla"), w("nota"), p(","), w("de"), p(","), w("ingreso")}) in.push_back(x);
    want.push_back(v("INGRESO"));
    for (Tok x : {w("plantilla"), w("nota"), w("de"), w("alta")}) in.push_back(x);
    for (Tok x : {v("NOTA"), w("de"), w("alta")}) want.push_back(x);
  }
  EXPECT_EQ(t.apply(in), want);
}

TEST(Templates, NothingToApplyWithoutTemplates) {
  const Templates none;
  const Toks in = {w("plantilla"), w("nota")};
  EXPECT_EQ(none.apply(in), in);
  const std::vector<std::string> words = {"plantilla", "nota"};
  for (std::size_t limit : {0u, 1u, 2u, 5u}) EXPECT_EQ(none.stable_limit(words, limit), limit);
}

TEST(Templates, StableLimit) {
  const Templates t(normalize(std::vector<Template>{{"nota", "A"}, {"nota de ingreso", "B"}}));
  struct Case {
    std::vector<std::string> words;
    std::size_t limit;
    std::size_t want;
  };
  const Case cases[] = {
      {{"escriba", "plantilla", "nota"}, 3, 1},                          // a longer name may follow
      {{"escriba", "plantilla", "nota", "de", "ingreso", "ya"}, 2, 5},   // the whole command at once
      {{"escriba", "plantilla", "xyz"}, 3, 3},
      {{"escriba", "plantilla"}, 2, 1},
      {{"escriba", "plantilla", "nota", "de", "evolución"}, 5, 5},
      {{"escriba", "plantilla", "nota", "de", "evolución"}, 2, 3},
      {{"escriba", "plantilla", "nota"}, 1, 1},                          // "plantilla" not yet settled
      {{"Plantilla,", "nota", "de", "ingreso."}, 1, 4},
      {{"plantilla", "nota", "de", "ingreso", "plantilla"}, 5, 4},
      {{}, 3, 3},
  };
  for (const auto& c : cases) EXPECT_EQ(t.stable_limit(c.words, c.limit), c.want) << c.words.size() << "/" << c.limit;
}

}  // namespace
}  // namespace zentar::text::templates
