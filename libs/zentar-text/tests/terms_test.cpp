#include <gtest/gtest.h>

#include "zentar/text/terms.hpp"

namespace zentar::text::terms {
namespace {

using Strings = std::vector<std::string>;

TEST(TermLines, TrimsAndSkipsCommentsAndBlankLines) {
  const auto got = lines("# cabecera\r\n  hemograma \r\n\n   # comentario sangrado\n\t\nCK-MB\r\n  \u00a0fémur\u00a0\nsin fin");
  const std::vector<std::string_view> want = {"hemograma", "CK-MB", "fémur", "sin fin"};
  EXPECT_EQ(got, want);
  EXPECT_TRUE(lines("").empty());
  EXPECT_TRUE(lines("\n\r\n#x").empty());
}

TEST(TermNorm, LowerCasesAndFoldsAccentsButKeepsEnye) {
  const std::pair<const char*, const char*> cases[] = {
      {"Fósforo", "fosforo"}, {"Uña", "uña"},         {"CK-MB", "ck-mb"},     {"HEMOGRAMA", "hemograma"},
      {"ÍLEON", "ileon"},     {"Pingüino", "pinguino"}, {"ÑANDÚ", "ñandu"}, {"", ""},
  };
  for (const auto& [word, want] : cases) EXPECT_EQ(norm(word), want) << word;
}

TEST(TermGenderNumber, GivesTheFormsOfAnAdjective) {
  const std::pair<const char*, Strings> cases[] = {
      {"derecho", {"derecho", "derecha", "derechos", "derechas"}},
      {"derechas", {"derecho", "derecha", "derechos", "derechas"}},
      {"lateral", {"laterales"}},
      {"craneal", {"craneales"}},
      {"mayor", {"mayores"}},
      {"breve", {}},
      {"", {}},
  };
  for (const auto& [word, want] : cases) EXPECT_EQ(gender_number(word), want) << word;
}

TEST(TermIsRoman, OnlyUpperCaseOneToTwelve) {
  for (const char* yes : {"I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX", "X", "XI", "XII"})
    EXPECT_TRUE(is_roman(yes)) << yes;
  for (const char* no : {"iv", "XIII", "L", "IIII", "", "Iv", "C"}) EXPECT_FALSE(is_roman(no)) << no;
}

TEST(TermWords, SplitsAtEverythingButLettersDigitsAndInnerHyphens) {
  struct Case {
    const char* text;
    Strings raw;
  };
  const Case cases[] = {
      {"L4-L5 y CK-MB", {"L4-L5", "y", "CK-MB"}},
      {"5mg", {"5mg"}},
      {"4,5 y 4.5", {"4", "5", "y", "4", "5"}},
      {"-5", {"5"}},
      {"dosis ²³ ok", {"dosis", "²³", "ok"}},
      {"", {}},
      {" ,.;- ", {}},
      {"a\xff" "b", {"a", "b"}},
  };
  for (const auto& c : cases) {
    Strings got;
    for (const TextWord& w : words(c.text)) got.push_back(w.raw);
    EXPECT_EQ(got, c.raw) << c.text;
  }
}

TEST(TermWords, PositionsCountCharactersNotBytes) {
  const auto ws = words("Úlcera  en fémur-");
  ASSERT_EQ(ws.size(), 3u);
  EXPECT_EQ(ws[0].norm, "ulcera");
  EXPECT_EQ(ws[0].start, 0u);
  EXPECT_EQ(ws[0].end, 6u);
  EXPECT_EQ(ws[1].start, 8u);
  EXPECT_EQ(ws[2].raw, "fémur-");  // a hyphen after a word stays in it
  EXPECT_EQ(ws[2].start, 11u);
  EXPECT_EQ(ws[2].end, 17u);
}

TEST(TermKindJson, SerialisesAsItsName) {
  EXPECT_EQ(nlohmann::json(TermKind::anatomia).dump(), "\"anatomia\"");
  EXPECT_EQ(nlohmann::json(TermKind::procedimiento).dump(), "\"procedimiento\"");
  EXPECT_EQ(to_string(TermKind::examen), "examen");
}

}  // namespace
}  // namespace zentar::text::terms
