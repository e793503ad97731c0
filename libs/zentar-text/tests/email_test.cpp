#include "zentar/text/email.hpp"

#include <gtest/gtest.h>

#include "stages_support.hpp"
#include "zentar/text/format.hpp"

namespace zentar::text {
namespace {

using fixtures::seq;

TEST(EmailApply, DictatedAddresses) {
  const struct {
    const char* dictated;
    const char* expected;
  } cases[] = {
      {"juan punto perez arroba correo punto com", "{{juan.perez@correo.com}}"},
      {"Juan arroba Correo punto COM", "{{juan@correo.com}}"},
      {"escriba a ana arroba salud punto gov punto co hoy", "escriba a {{ana@salud.gov.co}} hoy"},
      {"ana arroba salud punto com punto hoy", "{{ana@salud.com}} punto hoy"},
      {"ana arroba empresa punto xyz", "ana arroba empresa punto xyz"},
      {"arroba correo punto com", "arroba correo punto com"},
      {"dijo, arroba correo punto com", "dijo <,> arroba correo punto com"},
      {"josé arroba correo punto com", "josé arroba correo punto com"},
      {"ana2024 arroba correo punto co", "{{ana2024@correo.co}}"},
      {"ana arroba correo, punto com", "ana arroba correo <,> punto com"},
      {"ana arroba", "ana arroba"},
      {"ana arroba arroba correo punto co", "ana {{arroba@correo.co}}"},
      {"punto ana arroba x punto info punto", "punto {{ana@x.info}} punto"},
      {"a punto b punto c arroba d punto e punto es", "{{a.b.c@d.e.es}}"},
      {"uno arroba dos punto co y tres arroba cuatro punto io", "{{uno@dos.co}} y {{tres@cuatro.io}}"},
  };
  for (const auto& c : cases) EXPECT_EQ(seq(email::apply(tokens::tokenize(c.dictated))), c.expected) << c.dictated;
}

TEST(EmailApply, LabelsAreReadUpToAnAddressLength) {
  // 40 local labels: the address takes the last 32, the rest stays as dictated.
  std::string dictated, kept, address;
  for (int i = 1; i <= 40; ++i) {
    const std::string label = "l" + std::to_string(i);
    dictated += label + " punto ";
    if (i <= 8) kept += label + " punto ";
    if (i > 8) address += label + (i < 40 ? "." : "");
  }
  dictated.resize(dictated.size() - std::string(" punto ").size());
  EXPECT_EQ(seq(email::apply(tokens::tokenize(dictated + " arroba x punto co"))),
            kept + "{{" + address + "@x.co}}");

  // A long run of labels without a known ending is given back whole.
  std::string run = "x arroba a";
  for (int i = 0; i < 100'000; ++i) run += " punto arroba";
  const Toks input = tokens::tokenize(run);
  EXPECT_EQ(email::apply(input), input);
}

TEST(EmailPart, OnlyAsciiLettersAndDigits) {
  const struct {
    Tok token;
    std::optional<std::string> label;
  } cases[] = {
      {Tok::word("Ana2024"), "ana2024"}, {Tok::word("josé"), std::nullopt}, {Tok::word("niño"), std::nullopt},
      {Tok::word("a-b"), std::nullopt},  {Tok::word(""), std::nullopt},     {Tok::punct("co"), std::nullopt},
      {Tok::verbatim("co"), std::nullopt}, {Tok::word("\xff"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(email::part(&c.token), c.label) << tokens::describe(c.token);
  EXPECT_EQ(email::part(nullptr), std::nullopt);
}

TEST(EmailRender, AddressKeepsItsCaseAtASentenceStart) {
  const struct {
    const char* dictated;
    const char* expected;
  } cases[] = {
      {"juan punto perez arroba correo punto com", "juan.perez@correo.com"},
      {"listo. ana arroba salud punto gov punto co es el correo", "Listo. ana@salud.gov.co es el correo"},
      {"copia a ana arroba salud punto co.", "Copia a ana@salud.co."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format::render(email::apply(tokens::tokenize(c.dictated))), c.expected) << c.dictated;
  }
  // A template's text at a sentence start still gets its capital.
  EXPECT_EQ(format::render({Tok::verbatim("juan@x.co")}), "Juan@x.co");
}

}  // namespace
}  // namespace zentar::text
