// The grammar-server client's selection of fixes: byte offsets from UTF-16
// units, the accepted rules, the spell-checking rules' conditions, overlaps,
// and the strict reading of the reply.
#include "zentar/text/languagetool.hpp"

#include <gtest/gtest.h>

namespace zentar::text::lt {
namespace {

const KnownWord NOTHING_KNOWN = [](std::string_view) { return false; };
const KnownWord ALL_KNOWN = [](std::string_view) { return true; };

Match match(std::uint64_t offset, std::uint64_t length, std::vector<std::string> values, std::string rule) {
  Match m{offset, length, {}, {std::move(rule)}};
  for (auto& v : values) m.replacements.push_back({std::move(v)});
  return m;
}

TEST(LtByteOffset, Utf16UnitsToBytes) {
  const std::string emoji = "a😀b";  // 1 + 4 + 1 bytes; 1 + 2 + 1 units
  const struct {
    std::string text;
    std::uint64_t units;
    std::optional<std::size_t> expected;
  } cases[] = {
      {"", 0, 0},
      {"", 1, std::nullopt},
      {"abc", 0, 0},
      {"abc", 3, 3},
      {"abc", 4, std::nullopt},
      {"qué", 3, 4},
      {"qué", 2, 2},
      {emoji, 1, 1},
      {emoji, 2, std::nullopt},  // between the two units of the emoji
      {emoji, 3, 5},
      {emoji, 4, 6},
      {emoji, UINT64_MAX, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(byte_offset(c.text, c.units), c.expected) << c.text << " " << c.units;
}

TEST(LtShape, AccentsAndCase) {
  EXPECT_EQ(accent_count("áéíóúÁÉÍÓÚ"), 10u);
  EXPECT_EQ(accent_count("üñàèÜ"), 0u);
  EXPECT_EQ(accent_count(""), 0u);
  const struct {
    const char* a;
    const char* b;
    bool expected;
  } cases[] = {
      {"esta", "está", true},  {"ESTA", "ESTÁ", true}, {"mas", "Más", true}, {"esta", "esta", false},
      {"ano", "año", false},   {"esta", "estas", false}, {"", "", false},     {"Si", "sí", true},
  };
  for (const auto& c : cases) EXPECT_EQ(accents_or_case_only(c.a, c.b), c.expected) << c.a << " " << c.b;
}

TEST(LtSelection, RulesAndConditions) {
  const struct {
    const char* text;
    Match m;
    const char* expected;
  } cases[] = {
      {"el esta bien", match(3, 4, {"está"}, "ESTA_TILDE"), "el está bien"},
      {"EL ESTA BIEN", match(3, 4, {"ESTÁ"}, "ESTA_TILDE"), "EL ESTÁ BIEN"},
      {"EL ESTA BIEN", match(3, 4, {"ESTÁ"}, "MORFOLOGIK_RULE_ES"), "EL ESTA BIEN"},  // capitals
      {"el esta bien", match(3, 4, {"está"}, "esta_tilde"), "el esta bien"},          // case-sensitive id
      {"el esta bien", match(3, 4, {"está"}, "OTRA_REGLA"), "el esta bien"},
      {"el esta bien", match(3, 4, {"estaba"}, "ESTA_TILDE"), "el esta bien"},         // more than accents
      {"el esta bien", match(3, 4, {"esta"}, "ESTA_TILDE"), "el esta bien"},           // no change
      {"el esta bien", match(3, 4, {}, "ESTA_TILDE"), "el esta bien"},                 // no replacement
      {"el esta bien", match(3, 4, {"esta es", "está"}, "ESTA_TILDE"), "el esta bien"}, // first only
      {"un ano", match(3, 3, {"año"}, "MAS"), "un ano"},                               // ñ is kept by the fold
      {"cancion", match(0, 7, {"canción"}, "MORFOLOGIK_RULE_ES"), "canción"},
      {"cancion", match(0, 7, {"canción"}, "MORFOLOGIK"), "canción"},
      {"cancion", match(0, 7, {"canción"}, "morfologik_rule_es"), "cancion"},
      {"cánción", match(0, 7, {"canción"}, "MORFOLOGIK_RULE_ES"), "cánción"},          // fewer accents
      {"canción", match(0, 7, {"cancíon"}, "MORFOLOGIK_RULE_ES"), "canción"},          // moved accent
      {"abc", match(3, 0, {""}, "SE"), "abc"},                                         // empty at the end
      {"abc se", match(4, 2, {"sé"}, "SE"), "abc sé"},                                 // ends at the end
      {"😀 esta", match(3, 4, {"está"}, "ESTA_TILDE"), "😀 está"},
      {"😀 esta", match(2, 4, {"está"}, "ESTA_TILDE"), "😀 esta"},                   // lands off the word
      {"el esta", match(5, 4, {"está"}, "ESTA_TILDE"), "el esta"},                    // beyond the end
      {"el esta", match(UINT64_MAX, 1, {"x"}, "SE"), "el esta"},                       // overflowing end
  };
  for (const auto& c : cases) {
    const Match ms[] = {c.m};
    EXPECT_EQ(apply_matches(c.text, ms, NOTHING_KNOWN).text, c.expected) << c.text << " " << c.m.rule.id;
  }
  // A word the caller's spell checker knows is left to it.
  const Match spelled[] = {match(0, 7, {"canción"}, "MORFOLOGIK_RULE_ES")};
  EXPECT_EQ(apply_matches("cancion", spelled, ALL_KNOWN).text, "cancion");
  EXPECT_EQ(apply_matches("cancion", spelled, KnownWord{}).text, "canción");
}

TEST(LtSelection, OverlapsAndOrder) {
  const std::string text = "si el esta aqui";
  {
    // Overlapping: the later start wins.
    const Match ms[] = {match(3, 7, {"él está"}, "SE"), match(6, 4, {"está"}, "ESTA_TILDE")};
    const auto f = apply_matches(text, ms, NOTHING_KNOWN);
    EXPECT_EQ(f.text, "si el está aqui");
    EXPECT_EQ(f.changes, (std::vector<Change>{{"ESTA_TILDE", "esta", "está"}}));
  }
  {
    // Touching fixes are both applied and listed in text order, whatever the reply's order.
    const Match ms[] = {match(6, 4, {"está"}, "ESTA_TILDE"), match(0, 2, {"sí"}, "SI_AFIRMACION"),
                        match(3, 2, {"él"}, "SE")};
    const auto f = apply_matches("si el esta aqui", ms, NOTHING_KNOWN);
    EXPECT_EQ(f.text, "sí él está aqui");
    EXPECT_EQ(f.changes, (std::vector<Change>{{"SI_AFIRMACION", "si", "sí"}, {"SE", "el", "él"},
                                              {"ESTA_TILDE", "esta", "está"}}));
    const Match touching[] = {match(0, 2, {"Sí"}, "SE"), match(2, 0, {""}, "SE"), match(2, 1, {" "}, "SE")};
    EXPECT_EQ(apply_matches("si ", touching, NOTHING_KNOWN).text, "Sí ");
  }
  {
    // The same start: the first in the reply's order wins.
    const Match ms[] = {match(0, 2, {"Sí"}, "SI_AFIRMACION"), match(0, 2, {"sí"}, "SE")};
    const auto f = apply_matches("si", ms, NOTHING_KNOWN);
    EXPECT_EQ(f.text, "Sí");
    ASSERT_EQ(f.changes.size(), 1u);
    EXPECT_EQ(f.changes[0].rule_id, "SI_AFIRMACION");
  }
  {
    // With every word known, spelling rules alone change nothing.
    const Match ms[] = {match(0, 2, {"sí"}, "MORFOLOGIK_RULE_ES"), match(6, 4, {"está"}, "MORFOLOGIK_RULE_ES")};
    const auto f = apply_matches(text, ms, ALL_KNOWN);
    EXPECT_EQ(f.text, text);
    EXPECT_TRUE(f.changes.empty());
  }
}

TEST(LtReply, StrictReading) {
  const auto ok = parse_check_response(
      R"({"software":{"name":"LT"},"matches":[{"offset":3,"length":4,"message":"x",)"
      R"("replacements":[{"value":"está","shortDescription":"y"}],"rule":{"id":"ESTA_TILDE","category":{}}}]})");
  ASSERT_TRUE(ok) << ok.error();
  ASSERT_EQ(ok->matches.size(), 1u);
  EXPECT_EQ(ok->matches[0].offset, 3u);
  EXPECT_EQ(ok->matches[0].replacements[0].value, "está");
  EXPECT_EQ(ok->matches[0].rule.id, "ESTA_TILDE");
  EXPECT_TRUE(parse_check_response(R"({"matches":[]})"));

  const char* const unreadable[] = {
      "",
      "[]",
      R"({})",
      R"({"matches":{}})",
      R"({"matches":[{"offset":3,"length":4,"replacements":[]}]})",
      R"({"matches":[{"offset":"3","length":4,"replacements":[],"rule":{"id":"SE"}}]})",
      R"({"matches":[{"offset":-3,"length":4,"replacements":[],"rule":{"id":"SE"}}]})",
      R"({"matches":[{"offset":3.5,"length":4,"replacements":[],"rule":{"id":"SE"}}]})",
      R"({"matches":[{"offset":3,"length":4,"replacements":[{"value":1}],"rule":{"id":"SE"}}]})",
      R"({"matches":[{"offset":3,"length":4,"replacements":[{}],"rule":{"id":"SE"}}]})",
      R"({"matches":[{"offset":3,"length":4,"replacements":[],"rule":{"id":null}}]})",
      R"({"matches":[{"offset":3,"length":4,"replacements":null,"rule":{"id":"SE"}}]})",
      R"({"matches":[1]})",
      R"({"matches":[],"matches":[]})",
  };
  for (const char* body : unreadable) EXPECT_FALSE(parse_check_response(body)) << body;
}

TEST(LtForm, PercentEncodedWithSpaceAsPlus) {
  EXPECT_EQ(check_form(""), "language=es&text=");
  EXPECT_EQ(check_form("a b&c=d+e%f\ná"), "language=es&text=a+b%26c%3Dd%2Be%25f%0A%C3%A1");
  EXPECT_EQ(LanguageTool::local(8081, std::chrono::milliseconds(400), {}).url, "http://127.0.0.1:8081/v2/check");
}

TEST(LtFix, ExchangeThroughTheTransport) {
  struct Sent {
    std::string url, body;
    std::chrono::milliseconds timeout{};
  };
  auto sent = std::make_shared<Sent>();
  auto reply = std::make_shared<std::expected<HttpReply, std::string>>();
  const auto lt = LanguageTool::local(8081, std::chrono::milliseconds(400),
                                      [sent, reply](const std::string& url, std::string_view body,
                                                    std::chrono::milliseconds timeout) {
                                        *sent = {url, std::string(body), timeout};
                                        return *reply;
                                      });
  *reply = HttpReply{200, R"({"matches":[{"offset":3,"length":4,"replacements":[{"value":"está"}],)"
                          R"("rule":{"id":"ESTA_TILDE"}}]})"};
  const auto fixed = lt.fix("el esta", NOTHING_KNOWN);
  ASSERT_TRUE(fixed);
  EXPECT_EQ(fixed->text, "el está");
  EXPECT_EQ(fixed->changes, (std::vector<Change>{{"ESTA_TILDE", "esta", "está"}}));
  EXPECT_EQ(sent->url, "http://127.0.0.1:8081/v2/check");
  EXPECT_EQ(sent->body, "language=es&text=el+esta");
  EXPECT_EQ(sent->timeout, std::chrono::milliseconds(400));

  const std::expected<HttpReply, std::string> failures[] = {
      std::unexpected("no connection"),
      HttpReply{500, R"({"matches":[]})"},
      HttpReply{404, R"({"matches":[]})"},
      HttpReply{200, R"({"matches":[]})", false},
      HttpReply{200, "<html>"},
  };
  for (const auto& f : failures) {
    *reply = f;
    EXPECT_FALSE(lt.fix("el esta", NOTHING_KNOWN));
  }
  *reply = HttpReply{200, R"({"matches":[]})"};
  const auto same = lt.fix("el esta", NOTHING_KNOWN);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->text, "el esta");
  EXPECT_TRUE(same->changes.empty());
  EXPECT_FALSE((LanguageTool{"http://127.0.0.1:1/v2/check", nullptr}.fix("x", NOTHING_KNOWN)));
}

}  // namespace
}  // namespace zentar::text::lt
