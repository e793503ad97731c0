#include "zentar/nube/transcript.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zentar::nube {
namespace {

TEST(DecimalCommas, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"36.8", "36,8"},   {"2.50", "2,50"},   {"0.125", "0,125"}, {"00.5", "00,5"},  {"1.500", "1.500"},
      {"10.000", "10.000"}, {"1.2.3", "1.2.3"}, {"12.5.", "12,5."}, {"3,5.2", "3,5.2"}, {".5", ".5"},
      {"5.", "5."},       {"-1.5", "-1,5"},   {"", ""},           {"1.5 y 2.25 y 3.125", "1,5 y 2,25 y 3.125"},
      {"12.5.a", "12,5.a"}, {"fiebre de 38.5°", "fiebre de 38,5°"}, {"v1.2.3.4", "v1.2.3.4"},
      {"١.٥", "١.٥"},  // only ASCII digits count
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(decimal_commas(in), want) << in;
  EXPECT_EQ(decimal_commas("\xff" "1.5"), "\xEF\xBF\xBD" "1,5");  // invalid bytes read as U+FFFD
}

TEST(Clean, Table) {
  struct Case {
    const char* text;
    double seconds;
    const char* want;
  } cases[] = {
      {"  Hola\nmundo\t 36.5 ", 10, "Hola mundo 36,5"},
      {"uno dos tres cuatro cinco seis", 0, "uno dos tres cuatro"},
      {"la dosis es 0.25 mg.", 2, "la dosis es 0,25 mg."},
      {"36 . 5", 2, "36 . 5"},
      {"", 5, ""},
      {" \t\n\u00a0\u2003", 5, ""},
      {"a b c d e f g h i j k l m n o", 1.5, "a b c d e f g h i j k l m"},
      {"a b c d e f g h", 0.1, "a b c d e"},
      {"a b c d e f", -2, "a b c d"},
      {"a b c d e f", std::nan(""), "a b c d"},
      {"a b c d e f", std::numeric_limits<double>::infinity(), "a b c d e f"},
      {"uno\u2003dos", 5, "uno dos"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean(c.text, c.seconds), c.want) << c.text << " / " << c.seconds;
}

}  // namespace
}  // namespace zentar::nube
