#include <gtest/gtest.h>

#include "zentar/text/numbers.hpp"

namespace zentar::text {
namespace {

using numbers::Cardinal;
using numbers::Reading;

TEST(NumbersCardinal, WordsAndFigures) {
  const struct {
    const char* text;
    std::optional<Cardinal> expected;
  } cases[] = {
      {"veintiún", Cardinal{21, 1, false}},
      {"veintiuna", Cardinal{21, 1, false}},
      {"Dieciséis", Cardinal{16, 1, false}},
      {"diesiseis", std::nullopt},
      {"mil", Cardinal{1000, 1, false}},
      {"un mil", Cardinal{1000, 2, false}},
      {"millón", std::nullopt},
      {"millones de pesos", std::nullopt},
      {"un millón doscientos mil", Cardinal{1'200'000, 4, false}},
      {"dos mil millones", Cardinal{2'000'000'000, 3, false}},
      {"mil millones", Cardinal{1'000'000'000, 2, false}},
      {"dos mil trescientos cuarenta y cinco", Cardinal{2345, 6, false}},
      {"treinta y", Cardinal{30, 1, false}},
      {"treinta y pacientes", Cardinal{30, 1, false}},
      {"veinte y cinco", Cardinal{20, 1, false}},
      {"noventa y nueve", Cardinal{99, 3, false}},
      {"ciento treinta y cinco", Cardinal{135, 4, false}},
      {"doscientos cinco", Cardinal{205, 2, false}},
      {"treinta cinco", Cardinal{30, 1, false}},
      {"cinco cinco", Cardinal{5, 1, false}},
      {"cien mil", Cardinal{100'000, 2, false}},
      {"ciento uno", Cardinal{101, 2, false}},
      {"cien cien", Cardinal{100, 1, false}},
      {"un", Cardinal{1, 1, true}},
      {"UNA", Cardinal{1, 1, true}},
      {"uno coma cinco", Cardinal{1, 1, true}},
      {"y cinco", std::nullopt},
      {"pacientes", std::nullopt},
      {"1.500", Cardinal{1500, 1, false}},
      {"12.345.678", Cardinal{12'345'678, 1, false}},
      {"007", Cardinal{7, 1, false}},
      {"18446744073709551615", Cardinal{18'446'744'073'709'551'615u, 1, false}},
      {"18446744073709551616", std::nullopt},
      {"123456789012345678901", std::nullopt},
      {"36,5", std::nullopt},
      {"5mg", std::nullopt},
      {"", std::nullopt},
      // A dot is a thousands mark only between groups of three: a dose of
      // 3.5 is never read as 35.
      {"3.5", std::nullopt},
      {"0.25", std::nullopt},
      {"1.5000", std::nullopt},
      {"1..500", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(numbers::parse_cardinal(tokens::tokenize(c.text), 0), c.expected) << c.text;
  }
}

TEST(NumbersCardinal, OnlyWordsStartANumberAndAnythingElseEndsIt) {
  const Toks t = {Tok::word("veinte"), Tok::paragraph_break(), Tok::word("cinco"), Tok::punct("dos"),
                  Tok::verbatim("tres")};
  EXPECT_EQ(numbers::parse_cardinal(t, 0), (Cardinal{20, 1, false}));
  EXPECT_EQ(numbers::parse_cardinal(t, 1), std::nullopt);
  EXPECT_EQ(numbers::parse_cardinal(t, 3), std::nullopt);
  EXPECT_EQ(numbers::parse_cardinal(t, 4), std::nullopt);
  EXPECT_EQ(numbers::parse_cardinal(t, 5), std::nullopt);
}

TEST(NumbersGroupThousands, FiveDigitsAndUp) {
  const struct {
    std::uint64_t value;
    const char* text;
  } cases[] = {{0, "0"},           {1000, "1000"},        {9999, "9999"},
               {12345, "12.345"},  {100000, "100.000"},  {1000000, "1.000.000"},
               {999999999, "999.999.999"}, {18'446'744'073'709'551'615u, "18.446.744.073.709.551.615"}};
  for (const auto& c : cases) EXPECT_EQ(numbers::group_thousands(c.value), c.text) << c.value;
}

TEST(NumbersRead, IntegersAndDecimals) {
  const struct {
    const char* text;
    std::optional<Reading> expected;
  } cases[] = {
      {"doce mil", Reading{"12.000", 2, 12000, 2, false}},
      {"dos mil trescientos cuarenta y cinco", Reading{"2345", 6, 2345, 6, false}},
      {"doce mil coma cinco", Reading{"12000,5", 4, 12000, 2, false}},
      {"treinta y seis punto cinco", Reading{"36,5", 5, 36, 3, false}},
      {"treinta y seis punto ocho grados", Reading{"36,8", 5, 36, 3, false}},
      {"cero punto cero cinco", Reading{"0,05", 4, 0, 1, false}},
      {"uno punto veinticinco", Reading{"1,25", 3, 1, 1, true}},
      {"uno coma cinco", Reading{"1,5", 3, 1, 1, true}},
      {"treinta y seis punto cero", Reading{"36,0", 5, 36, 3, false}},
      {"treinta y seis coma", Reading{"36", 3, 36, 3, false}},
      {"treinta y seis punto y aparte", Reading{"36", 3, 36, 3, false}},
      {"uno con setenta metros", Reading{"1,70", 3, 1, 1, true}},
      {"uno con setenta m", Reading{"1,70", 3, 1, 1, true}},
      {"tres con dos", Reading{"3", 1, 3, 1, false}},
      {"tres con dos kilos", Reading{"3", 1, 3, 1, false}},
      {"1.500 punto 5", Reading{"1500,5", 3, 1500, 1, false}},
      {"pesos", std::nullopt},
      // The digits after a decimal mark are never scaled by "mil" or a million word.
      {"uno punto treinta y tres millones", Reading{"1,33", 5, 1, 1, true}},
      {"nueve punto cinco millones de pesos", Reading{"9,5", 3, 9, 1, false}},
      {"dos punto cinco mil", Reading{"2,5", 3, 2, 1, false}},
      {"dos punto mil", Reading{"2", 1, 2, 1, false}},
      {"uno con cinco mil metros", Reading{"1", 1, 1, 1, true}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(numbers::read_number(tokens::tokenize(c.text), 0), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace zentar::text
