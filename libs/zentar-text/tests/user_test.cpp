#include "zentar/text/user.hpp"

#include <gtest/gtest.h>

namespace zentar::text::user {
namespace {

std::string repeat(std::size_t n, const char* c) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += c;
  return s;
}

TEST(UserDictionary, Clean) {
  const std::pair<std::string, std::string> cases[] = {
      {"  fi \t o\n\u00a0dos  ", "fi o dos"},
      {"", ""},
      {" \t\r\n", ""},
      {repeat(150, "á"), repeat(100, "á")},
      {repeat(99, "a") + " b", repeat(99, "a")},  // the cut would leave a trailing blank
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(clean(in), out) << in;
}

TEST(UserDictionary, Normalize) {
  const std::vector<UserEntry> in = {
      {"", "Losartán"},
      {"", "losartán"},            // same key as the plain word before
      {"losartán", "LOSARTÁN"},    // spoken and plain words share one key space
      {"  fi \t o   dos ", " FiO2 "},
      {"embolo", "émbolo"},
      {"émbolo", "Émbolo"},        // accents are not folded
      {"paciente", "   "},         // no written form
      {"", repeat(150, "b")},
  };
  const std::vector<UserEntry> want = {
      {"", "Losartán"}, {"fi o dos", "FiO2"}, {"embolo", "émbolo"}, {"émbolo", "Émbolo"}, {"", repeat(100, "b")},
  };
  EXPECT_EQ(normalize(in), want);
}

TEST(UserDictionary, NormalizeKeepsTheFirstTwoThousand) {
  std::vector<UserEntry> in;
  for (int i = 0; i < 2001; ++i) in.push_back({"", "palabra" + std::to_string(i)});
  const auto out = normalize(in);
  ASSERT_EQ(out.size(), MAX_ENTRIES);
  EXPECT_EQ(out.back().written, "palabra1999");
}

TEST(UserDictionary, LexiconLinesAndExportText) {
  const std::vector<UserEntry> e = {{"", "Losartán"}, {"fi o dos", "FiO2"}, {"", "#uno"}};
  EXPECT_EQ(to_tsv(e), "Losartán\tLosartán\nfi o dos\tFiO2\n#uno\t#uno\n");
  EXPECT_EQ(to_tsv({}), "");
  const std::string header = "# Diccionario personal: una palabra por línea, o «se dice<TAB>se escribe».\n";
  EXPECT_EQ(to_text({}), header);
  EXPECT_EQ(to_text(e), header + "Losartán\nfi o dos\tFiO2\n#uno\n");
}

TEST(UserDictionary, FromText) {
  const std::pair<const char*, std::vector<UserEntry>> cases[] = {
      {"fi o dos;FiO2", {{"fi o dos", "FiO2"}}},
      {"a\tb;c", {{"a", "b;c"}}},
      {"x;y;z", {{"x", "y;z"}}},
      {"a\tb\tc", {{"a", "b c"}}},
      {"\tLosartán", {{"", "Losartán"}}},
      {"Paciente ;", {}},
      {"   # comentario\n#otro", {}},
      {"", {}},
      {"uno\ndos\n", {{"", "uno"}, {"", "dos"}}},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(from_text(in), want) << in;
}

TEST(UserDictionary, ImportToleratesBomCrlfBlanksAndIndent) {
  const std::string plain = "# Diccionario\nLosartán\nfi o dos\tFiO2\n";
  const std::string messy = "\xEF\xBB\xBF# Diccionario\r\n\r\n   Losartán  \r\n# nota\r\n\xEF\xBB\xBF  fi o dos\tFiO2\r\n";
  EXPECT_EQ(from_text(messy), from_text(plain));
  EXPECT_EQ(from_text(plain), (std::vector<UserEntry>{{"", "Losartán"}, {"fi o dos", "FiO2"}}));
}

TEST(UserDictionary, ExportThenImportRoundTrips) {
  const std::vector<UserEntry> e = normalize(std::vector<UserEntry>{
      {"", "Losartán"}, {"fi o dos", "FiO2"}, {"tension arterial", "TA"}, {"", "a;b"}, {"", "#uno"}});
  const std::vector<UserEntry> want = {
      {"", "Losartán"}, {"fi o dos", "FiO2"}, {"tension arterial", "TA"}, {"a", "b"}};  // ";" splits, "#" is lost
  EXPECT_EQ(from_text(to_text(e)), want);
}

}  // namespace
}  // namespace zentar::text::user
