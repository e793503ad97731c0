// Spanish cardinals generated from their values, in every spelling the
// recogniser may write (accents or not, feminine hundreds, "veintiún" or
// "veintiuno" …), must read back as the value that generated them, alone,
// with a decimal part and in front of every unit.
#include <gtest/gtest.h>

#include <random>

#include "zentar/text/numbers.hpp"

namespace zentar::text {
namespace {

class Spanish {
 public:
  explicit Spanish(std::uint64_t seed) : rng_(seed) {}

  std::string say(std::uint64_t n) {
    if (n == 0) return "cero";
    const std::uint64_t millions = n / 1'000'000, thousands = n / 1000 % 1000, rest = n % 1000;
    std::string out;
    if (millions == 1) out = pick({"un millón", "un millon"});
    if (millions > 1) out = below_thousand(millions) + " millones";
    if (thousands > 0) add(out, thousands == 1 ? pick({"mil", "un mil"}) : below_thousand(thousands) + " mil");
    if (rest > 0) add(out, below_thousand(rest));
    return out;
  }

 private:
  static void add(std::string& out, const std::string& piece) { out += (out.empty() ? "" : " ") + piece; }

  std::string pick(std::initializer_list<const char*> forms) {
    std::uniform_int_distribution<std::size_t> d(0, forms.size() - 1);
    return forms.begin()[d(rng_)];
  }

  std::string below_hundred(std::uint64_t n) {
    static const char* const UNITS[] = {"", "", "dos", "tres", "cuatro", "cinco", "seis", "siete", "ocho", "nueve",
                                        "diez", "once", "doce", "trece", "catorce", "quince"};
    static const char* const TENS[] = {"", "", "", "treinta", "cuarenta", "cincuenta", "sesenta", "setenta",
                                       "ochenta", "noventa"};
    if (n == 1) return pick({"un", "uno", "una"});
    if (n <= 15) return UNITS[n];
    switch (n) {
      case 16: return pick({"dieciseis", "dieciséis"});
      case 17: return "diecisiete";
      case 18: return "dieciocho";
      case 19: return "diecinueve";
      case 20: return "veinte";
      case 21: return pick({"veintiun", "veintiún", "veintiuno", "veintiuna"});
      case 22: return pick({"veintidos", "veintidós"});
      case 23: return pick({"veintitres", "veintitrés"});
      case 24: return "veinticuatro";
      case 25: return "veinticinco";
      case 26: return pick({"veintiseis", "veintiséis"});
      case 27: return "veintisiete";
      case 28: return "veintiocho";
      case 29: return "veintinueve";
      default: break;
    }
    std::string out = TENS[n / 10];
    if (n % 10) out += " y " + below_hundred(n % 10);
    return out;
  }

  std::string below_thousand(std::uint64_t n) {
    const std::uint64_t h = n / 100, r = n % 100;
    std::string out;
    if (h == 1) out = r == 0 ? "cien" : "ciento";
    if (h >= 2) {
      static const char* const STEMS[] = {"", "", "doscient", "trescient", "cuatrocient", "quinient", "seiscient",
                                          "setecient", "ochocient", "novecient"};
      out = std::string(STEMS[h]) + pick({"os", "as"});
    }
    if (r > 0) add(out, below_hundred(r));
    return out;
  }

  std::mt19937_64 rng_;
};

std::string digits(std::uint64_t v) { return std::to_string(v); }

void check(Spanish& spanish, std::uint64_t n) {
  const std::string said = spanish.say(n);
  SCOPED_TRACE(said);
  const Toks alone = tokens::tokenize(said);
  const auto c = numbers::parse_cardinal(alone, 0);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->value, n);
  EXPECT_EQ(c->words, alone.size());

  // With a unit after it, the stage writes the value and the unit's symbol.
  const auto& unit = numbers::UNITS[n % numbers::UNITS.size()];
  std::string with_unit = said;
  for (auto w : unit.words) with_unit += " " + std::string(w);
  EXPECT_EQ(numbers::apply(tokens::tokenize(with_unit)),
            (Toks{Tok::word(numbers::group_thousands(n)), Tok::punct(unit.symbol)}));

  // A decimal part, with its leading zeros dictated one by one.
  const std::uint64_t zeros = n % 3, fraction = n % 997 + 1;
  std::string decimal = said + (n % 2 ? " punto" : " coma");
  for (std::uint64_t z = 0; z < zeros; ++z) decimal += " cero";
  decimal += " " + spanish.say(fraction);
  const Toks d = tokens::tokenize(decimal);
  const auto r = numbers::read_number(d, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text, digits(n) + "," + std::string(zeros, '0') + digits(fraction));
  EXPECT_EQ(r->value, n);
  EXPECT_EQ(r->used, d.size());
}

TEST(NumbersProperty, GeneratedCardinalsReadBackTheirValue) {
  Spanish spanish(20260407);
  // Every value below ten thousand, the edges of each group, then a spread over the whole range.
  for (std::uint64_t n = 0; n < 10'000; ++n) check(spanish, n);
  for (std::uint64_t base : {1'000ull, 1'000'000ull}) {
    for (std::uint64_t k : {1ull, 2ull, 21ull, 99ull, 100ull, 101ull, 999ull}) {
      for (std::int64_t delta : {-1, 0, 1}) check(spanish, k * base + static_cast<std::uint64_t>(delta));
    }
  }
  check(spanish, 999'999'999);
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<std::uint64_t> any(0, 999'999'999);
  for (int i = 0; i < 20'000; ++i) check(spanish, any(rng));
}

}  // namespace
}  // namespace zentar::text
