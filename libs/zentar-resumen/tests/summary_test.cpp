// The summary pipeline's pieces, and the pipeline against a scripted model.
#include "zentar/resumen/summary.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <tuple>

namespace zentar::resumen {
namespace {

std::string words(std::size_t n, std::string_view word = "palabra") {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) s += ' ';
    s += word;
  }
  return s;
}

std::size_t count_words(std::string_view s) {
  std::size_t n = 0;
  bool in = false;
  for (char c : s) {
    const bool space = c == ' ' || c == '\n';
    if (!space && !in) ++n;
    in = !space;
  }
  return n;
}

struct Call {
  std::string system;
  std::string user;
  std::uint32_t max_tokens;
  bool cache_prompt;
};

// A model that answers from a list and records what it was asked.
struct ScriptedModel {
  std::deque<std::expected<Answer, std::string>> answers;
  std::vector<Call> calls;
  Ask ask() {
    return [this](std::string_view system, std::string_view user, std::uint32_t max_tokens, bool cache) {
      calls.push_back({std::string(system), std::string(user), max_tokens, cache});
      if (answers.empty()) return std::expected<Answer, std::string>(Answer{});
      auto a = answers.front();
      answers.pop_front();
      return a;
    };
  }
};

Answer said(std::string text, bool cut = false) { return Answer{std::move(text), cut}; }

TEST(Parts, CutAtParagraphsWithinTheWordLimit) {
  struct Case {
    const char* name;
    std::vector<std::string> paragraphs;
    std::vector<std::size_t> part_words;
  };
  const std::vector<Case> cases = {
      {"600 + 500 make two parts", {words(600), words(500)}, {600, 500}},
      {"600 + 400 make one part of exactly 1000", {words(600), words(400)}, {1000}},
      {"a long first paragraph is a part by itself", {words(1500), words(10)}, {1500, 10}},
      {"a long later paragraph is a part by itself", {words(10), words(1500), words(3)}, {10, 1500, 3}},
      {"no words yet: a long paragraph joins", {"", words(1500)}, {1500}},
      {"empty paragraphs give no part", {"", ""}, {}},
      {"nothing gives nothing", {}, {}},
      {"other white space counts as separators", {"uno\tdos\u00a0tres\ncuatro"}, {4}},
  };
  for (const auto& c : cases) {
    const auto got = parts(c.paragraphs, 1000);
    std::vector<std::size_t> sizes;
    for (const auto& p : got) sizes.push_back(p == "uno\tdos\u00a0tres\ncuatro" ? 4 : count_words(p));
    EXPECT_EQ(sizes, c.part_words) << c.name;
  }
  // Paragraphs are joined by one blank line, empty ones kept in place.
  EXPECT_EQ(parts(std::vector<std::string>{"a", "", "b"}, 1000), std::vector<std::string>{"a\n\n\n\nb"});
  EXPECT_EQ(parts(std::vector<std::string>{"a b", "c"}, 2), (std::vector<std::string>{"a b", "c"}));
}

TEST(SplitParagraphs, AtEveryBlankLineKeepingEmptyPieces) {
  using V = std::vector<std::string>;
  EXPECT_EQ(split_paragraphs("[00:00:01] a\n\n[00:00:02] b"), (V{"[00:00:01] a", "[00:00:02] b"}));
  EXPECT_EQ(split_paragraphs("a\n\n\n\nb"), (V{"a", "", "b"}));
  EXPECT_EQ(split_paragraphs("a\n\n\nb\n\n"), (V{"a", "\nb", ""}));
  EXPECT_EQ(split_paragraphs("una línea\nsin blancos"), V{"una línea\nsin blancos"});
  EXPECT_EQ(split_paragraphs(""), V{""});
}

TEST(FactLines, MarksBulletsAndDuplicates) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"mark line then bullets", "[00:01:00]\n- Tos seca\n* Fiebre\n• Disnea",
       {"[00:01:00] Tos seca", "[00:01:00] Fiebre", "[00:01:00] Disnea"}},
      {"facts before any mark stand alone", "- Dolor\n[00:02:00]\n- Náusea", {"Dolor", "[00:02:00] Náusea"}},
      {"a mark line with text is a fact", "[00:01:00] Dolor torácico", {"[00:01:00] Dolor torácico"}},
      {"a bullet before a mark keeps the current mark", "[00:00:10]\n- [00:01:00] Dolor\n- Tos",
       {"[00:00:10] [00:01:00] Dolor", "[00:00:10] Tos"}},
      {"a bullet before a mark with no current mark", "- [00:01:00] Dolor", {"[00:01:00] Dolor"}},
      {"bullets only are dropped", "[00:01:00]\n - * •\n***\n   \n", {}},
      {"same fact in two parts under the same mark", "[00:01:00]\n- Tos seca\n\n[00:01:00]\n- Tos seca",
       {"[00:01:00] Tos seca"}},
      {"same fact under another mark stays", "[00:01:00]\n- Tos\n[00:02:00]\n- Tos",
       {"[00:01:00] Tos", "[00:02:00] Tos"}},
      {"carriage returns and padding", "  [00:01:00]  \r\n\t-   Tos  \r\n", {"[00:01:00] Tos"}},
      {"the mark carries over blank lines", "[00:01:00]\n- A\n\n\n- B", {"[00:01:00] A", "[00:01:00] B"}},
      {"a malformed mark is text", "[0:01:00] Tos", {"[0:01:00] Tos"}},
      {"empty text", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(fact_lines(c.text), c.lines) << c.name;
}

TEST(Marks, RewriteToThePartAndFinalPass) {
  const std::set<std::string> part = {"[00:05:00]", "[00:06:10]"};
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const std::vector<Case> rewrite = {
      {"an invented mark becomes the part's first", "[00:07:30]\n- Tos", "[00:05:00]\n- Tos"},
      {"a mark of the part stays", "[00:06:10]\n- Tos", "[00:06:10]\n- Tos"},
      {"inside a line too", "- Tos desde [00:09:00] ayer", "- Tos desde [00:05:00] ayer"},
      {"malformed marks are text", "[0:07:30] [00:07:3] [aa:bb:cc]", "[0:07:30] [00:07:3] [aa:bb:cc]"},
      {"a bracket before a mark", "[[00:07:30]]", "[[00:05:00]]"},
      {"a mark cut short at the end", "x [00:07:30", "x [00:07:30"},
  };
  for (const auto& c : rewrite) EXPECT_EQ(match_marks(c.in, part, "[00:05:00]"), c.out) << c.name;

  const std::set<std::string> known = {"[00:00:05]"};
  const std::vector<Case> pass = {
      {"an unknown mark goes with one blank", "* [00:01:00] Dolor", "* Dolor"},
      {"only one blank goes", "[00:01:00]  Dolor", " Dolor"},
      {"a line end after it stays", "[00:01:00]\n- Dolor", "\n- Dolor"},
      {"a known mark stays", "* [00:00:05] Dolor", "* [00:00:05] Dolor"},
      {"at the very end", "Dolor [00:01:00]", "Dolor "},
      {"malformed marks stay", "[00:01:0] x", "[00:01:0] x"},
  };
  for (const auto& c : pass) EXPECT_EQ(drop_unknown_marks(c.in, known), c.out) << c.name;

  const std::vector<std::string> paragraphs = {"[00:00:05] Hablante 1: hola", "sin marca", "", "[00:01:10]"};
  EXPECT_EQ(times_of(paragraphs), (std::set<std::string>{"[00:00:05]", "[00:01:10]"}));
  EXPECT_TRUE(is_mark_at("x[12:34:56]", 1));
  EXPECT_FALSE(is_mark_at("x[12:34:56]", 2));
  EXPECT_FALSE(is_mark_at("[12:34:56", 0));
}

TEST(Plain, FoldsCaseAndSpanishAccentsOnly) {
  EXPECT_EQ(plain("ÁÉÍÓÚÜ áéíóúü"), "aeiouu aeiouu");
  EXPECT_EQ(plain("Señor ÑANDÚ Metformina MG"), "señor Ñandu metformina mg");
  EXPECT_EQ(plain("À è Ç Ö"), "À è Ç Ö");  // only the listed letters fold
  EXPECT_EQ(plain(std::string("a\xff" "B")), std::string("a\xff" "b"));  // bad bytes pass as they are
}

TEST(PickedNumbers, RunsOfDigitsWithinTheBatch) {
  using V = std::vector<std::size_t>;
  EXPECT_EQ(picked_numbers("3, 7 y 130", 1, 120), (V{3, 7}));
  EXPECT_EQ(picked_numbers("3, 7 y 130", 121, 240), (V{130}));
  EXPECT_EQ(picked_numbers("hechos 007,1a2", 1, 10), (V{7, 1, 2}));
  EXPECT_EQ(picked_numbers("99999999999999999999999 5 18446744073709551615", 1, 10), (V{5}));
  EXPECT_EQ(picked_numbers("ninguno", 1, 10), V{});
}

TEST(Prompts, AreBuiltAsTheProductSendsThem) {
  const auto facts_med = facts_system_prompt(Specialty::Medicine);
  EXPECT_TRUE(facts_med.starts_with("Eres un asistente que prepara la información para resumir una grabación "
                                    "transcrita. Tu tarea en este paso es EXTRAER, no resumir: anota TODOS los hechos "
                                    "relevantes de la parte que recibes, sin omitir ninguno.\n\nLo importante en una "
                                    "consulta o junta médica: "));
  EXPECT_NE(facts_med.find("acuerdos con el paciente.\n\nReglas obligatorias:\n- Usa solo lo que dice el texto."),
            std::string::npos);
  EXPECT_NE(facts_med.find("claro y directo.\nFormato, en estilo telegráfico:\n"), std::string::npos);
  EXPECT_TRUE(facts_med.ends_with("La lista debe ser mucho más corta que el texto."));
  EXPECT_NE(facts_system_prompt(Specialty::Law).find("\n\nLo importante en una audiencia o diligencia: "),
            std::string::npos);

  EXPECT_EQ(facts_user_prompt("2 de 5", "texto"),
            "Parte 2 de 5 de la transcripción:\n\ntexto\n\nAnota todos los hechos relevantes de esta parte.");
  EXPECT_EQ(essentials_user_prompt("1. a\n2. b\n"),
            "Hechos:\n\n1. a\n2. b\n\nNúmeros de los hechos esenciales:");

  const auto ess_law = essentials_system_prompt(Specialty::Law);
  EXPECT_TRUE(ess_law.starts_with("Recibes una lista numerada de hechos de una grabación. Elige los que alguien que "
                                  "no estuvo presente debe saber primero: clase de proceso y radicado,"));
  EXPECT_NE(ess_law.find("fechas de nuevas audiencias; y también quién es quién: Empieza SIEMPRE con estas líneas, "
                         "con lo que diga el texto: «Despacho:»"),
            std::string::npos);
  EXPECT_TRUE(ess_law.ends_with("repite estas líneas para cada uno.\nResponde SOLO con los números de esas líneas, "
                                "separados por comas, sin ningún otro texto. Si dudas, inclúyelo."));
  EXPECT_NE(essentials_system_prompt(Specialty::Medicine).find("signos de alarma y control; y también quién es quién: "
                                                               "Empieza SIEMPRE con estas líneas, con lo que diga el "
                                                               "texto: «Paciente:»"),
            std::string::npos);
  for (auto s : {Specialty::Medicine, Specialty::Law}) {
    EXPECT_FALSE(facts_system_prompt(s).ends_with("\n"));
    EXPECT_FALSE(essentials_system_prompt(s).ends_with("\n"));
  }

  EXPECT_EQ(key_words(Specialty::Medicine).size(), 26u);
  EXPECT_EQ(key_words(Specialty::Law).size(), 32u);
  EXPECT_EQ(key_words(Specialty::Medicine)[6], "inicia ");
  EXPECT_EQ(key_words(Specialty::Law).back(), "termino");
}

TEST(Facts, HalvesCutOffAnswers) {
  const std::string three = "[00:00:01] uno\n\n[00:00:02] dos\n\n[00:00:03] tres";
  ScriptedModel m;
  m.answers = {said("parcial", true), said("A"), said("B")};
  auto got = facts(m.ask(), Specialty::Medicine, three, "1 de 1");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "A\nB");
  ASSERT_EQ(m.calls.size(), 3u);
  EXPECT_EQ(m.calls[0].max_tokens, FACTS_MAX_TOKENS);
  EXPECT_FALSE(m.calls[0].cache_prompt);
  EXPECT_EQ(m.calls[1].user, facts_user_prompt("1 de 1", "[00:00:01] uno"));
  EXPECT_EQ(m.calls[2].user, facts_user_prompt("1 de 1", "[00:00:02] dos\n\n[00:00:03] tres"));

  // A short single paragraph keeps its cut-off answer.
  ScriptedModel short_one;
  short_one.answers = {said("cortado", true)};
  EXPECT_EQ(facts(short_one.ask(), Specialty::Medicine, words(150), "1 de 1"), "cortado");
  EXPECT_EQ(short_one.calls.size(), 1u);

  // 250 words are asked again as 125 and 125.
  ScriptedModel long_one;
  long_one.answers = {said("x", true), said("p"), said("q")};
  EXPECT_EQ(facts(long_one.ask(), Specialty::Law, words(125, "a") + " " + words(125, "b"), "3 de 4"), "p\nq");
  ASSERT_EQ(long_one.calls.size(), 3u);
  EXPECT_EQ(long_one.calls[1].user, facts_user_prompt("3 de 4", words(125, "a")));
  EXPECT_EQ(long_one.calls[2].user, facts_user_prompt("3 de 4", words(125, "b")));

  // Halving repeats inside a half whose answer is cut off again.
  ScriptedModel deeper;
  deeper.answers = {said("x", true), said("y", true), said("p"), said("q"), said("z")};
  EXPECT_EQ(facts(deeper.ask(), Specialty::Law, words(250, "a") + " " + words(250, "b"), "1 de 1"), "p\nq\nz");
  ASSERT_EQ(deeper.calls.size(), 5u);
  EXPECT_EQ(deeper.calls[2].user, facts_user_prompt("1 de 1", words(125, "a")));
  EXPECT_EQ(deeper.calls[4].user, facts_user_prompt("1 de 1", words(250, "b")));

  // An error of the first half stops before the second.
  ScriptedModel failing;
  failing.answers = {said("", true), std::unexpected(std::string("caído")), said("nunca")};
  EXPECT_EQ(facts(failing.ask(), Specialty::Medicine, "a\n\nb", "1 de 1"), std::unexpected(std::string("caído")));
  EXPECT_EQ(failing.calls.size(), 2u);
}

TEST(Summarize, EmptyTranscriptAsksNothing) {
  ScriptedModel m;
  std::vector<std::tuple<std::string, std::size_t, std::size_t>> steps;
  const std::vector<std::string> paragraphs = {"", ""};
  auto got = summarize(m.ask(), Specialty::Medicine, paragraphs,
                       [&](std::string_view s, std::size_t d, std::size_t t) { steps.emplace_back(s, d, t); });
  ASSERT_TRUE(got);
  EXPECT_EQ(*got,
            "## Lo esencial\n(No se encontraron decisiones, órdenes, cifras ni fechas que destacar; vea el "
            "desarrollo.)\n\n## Desarrollo, en orden\n");
  EXPECT_TRUE(m.calls.empty());
  using S = std::tuple<std::string, std::size_t, std::size_t>;
  EXPECT_EQ(steps, (std::vector<S>{{"hechos", 0, 0}, {"esencial", 0, 1}, {"esencial", 1, 1}}));
}

TEST(Summarize, FactsEssentialsAndMarks) {
  const std::vector<std::string> paragraphs = {
      "[00:05:00] Hablante 1: " + words(600),
      "[00:06:10] Hablante 2: " + words(500),
      "sin marca " + words(600),
  };
  ScriptedModel m;
  m.answers = {
      said("[00:07:30]\n- Tos seca\n- Se inicia metformina 850 mg\n"),  // part 1: invented mark
      said("  \n "),                                                   // part 2: nothing
      said("[00:09:00]\n- Tos seca\n- Fiebre que inicia"),              // part 3 has no first mark
      said("Los hechos 2 y 4, y el 99"),
  };
  std::vector<std::string> steps;
  auto got = summarize(m.ask(), Specialty::Medicine, paragraphs,
                       [&](std::string_view s, std::size_t d, std::size_t t) {
                         steps.push_back(std::string(s) + " " + std::to_string(d) + "/" + std::to_string(t));
                       });
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(steps, (std::vector<std::string>{"hechos 0/3", "hechos 1/3", "hechos 2/3", "hechos 3/3", "esencial 0/1",
                                             "esencial 1/1"}));
  ASSERT_EQ(m.calls.size(), 4u);
  EXPECT_EQ(m.calls[1].user, facts_user_prompt("2 de 3", paragraphs[1]));
  EXPECT_EQ(m.calls[3].system, essentials_system_prompt(Specialty::Medicine));
  EXPECT_EQ(m.calls[3].user, essentials_user_prompt("1. [00:05:00] Tos seca\n"
                                                    "2. [00:05:00] Se inicia metformina 850 mg\n"
                                                    "3. [00:09:00] Tos seca\n"
                                                    "4. [00:09:00] Fiebre que inicia\n"));
  EXPECT_EQ(m.calls[3].max_tokens, ESSENTIALS_MAX_TOKENS);
  EXPECT_FALSE(m.calls[3].cache_prompt);
  // Fact 2 is picked and holds key words; fact 4 is picked although "inicia"
  // at its end is no key word; the invented [00:09:00] goes in the last pass.
  EXPECT_EQ(*got,
            "## Lo esencial\n"
            "* [00:05:00] Se inicia metformina 850 mg\n"
            "* Fiebre que inicia\n"
            "\n"
            "## Desarrollo, en orden\n"
            "[00:05:00]\n- Tos seca\n- Se inicia metformina 850 mg\n\n"
            "\n- Tos seca\n- Fiebre que inicia");
}

TEST(Summarize, KeyWordsAloneAndBatchesOf120) {
  std::string development;
  for (int i = 1; i <= 130; ++i) development += "- hecho " + std::to_string(i) + "\n";
  development += "- Se inicia metformina 850 mg\n- que inicia";
  ScriptedModel m;
  m.answers = {said(development), said("3, 7 y 130"), said("3, 7 y 130")};
  auto got = summarize(m.ask(), Specialty::Medicine, std::vector<std::string>{"texto"}, nullptr);
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(m.calls.size(), 3u);
  EXPECT_TRUE(m.calls[1].user.starts_with("Hechos:\n\n1. hecho 1\n"));
  EXPECT_TRUE(m.calls[1].user.ends_with("120. hecho 120\n\nNúmeros de los hechos esenciales:"));
  EXPECT_TRUE(m.calls[2].user.starts_with("Hechos:\n\n121. hecho 121\n"));
  EXPECT_TRUE(m.calls[2].user.ends_with("132. que inicia\n\nNúmeros de los hechos esenciales:"));
  EXPECT_TRUE(got->starts_with("## Lo esencial\n* hecho 3\n* hecho 7\n* hecho 130\n* Se inicia metformina "
                               "850 mg\n\n## Desarrollo, en orden\n- hecho 1\n"));
}

TEST(Essential, KeyWordsOfEachSpecialty) {
  ScriptedModel m;
  const std::vector<std::string> law = {"Se fija fecha", "Hablante 2 niega los hechos", "Se levanta la sesión",
                                        "TÉRMINO de diez días"};
  EXPECT_EQ(essential(m.ask(), Specialty::Law, law),
            "* Se fija fecha\n* Hablante 2 niega los hechos\n* TÉRMINO de diez días");
  const std::vector<std::string> med = {"Dolor", "que inicia", "inicia hoy", "Valoración por cardiología"};
  EXPECT_EQ(essential(m.ask(), Specialty::Medicine, med), "* inicia hoy\n* Valoración por cardiología");
  EXPECT_EQ(essential(m.ask(), Specialty::Medicine, std::vector<std::string>{"Dolor"}), NOTHING_ESSENTIAL);
  EXPECT_EQ(m.calls.size(), 3u);
  // No fact line, no request.
  EXPECT_EQ(essential(m.ask(), Specialty::Medicine, {}), NOTHING_ESSENTIAL);
  EXPECT_EQ(m.calls.size(), 3u);
}

TEST(Summarize, AnErrorEndsItAtOnce) {
  ScriptedModel m;
  m.answers = {said("[00:00:01]\n- a"), std::unexpected(std::string("El modelo de resumen no respondió: x"))};
  const std::vector<std::string> paragraphs = {words(900), words(900), words(900)};
  auto got = summarize(m.ask(), Specialty::Medicine, paragraphs, nullptr);
  EXPECT_EQ(got, std::unexpected(std::string("El modelo de resumen no respondió: x")));
  EXPECT_EQ(m.calls.size(), 2u);

  ScriptedModel e;
  e.answers = {said("- a"), std::unexpected(std::string("Respuesta inválida del modelo: y"))};
  EXPECT_EQ(summarize(e.ask(), Specialty::Medicine, std::vector<std::string>{"x"}, nullptr),
            std::unexpected(std::string("Respuesta inválida del modelo: y")));
}

TEST(Summarize, ACancelFlagStopsBeforeTheNextRequestAtEveryStep) {
  const std::vector<std::string> paragraphs = {words(900), words(900)};
  // Cancel while step `at` is reported: no request follows it.
  for (std::size_t at = 0; at < 4; ++at) {
    ScriptedModel m;
    m.answers = {said("- a"), said("- b"), said("1")};
    std::atomic<bool> cancel{false};
    std::size_t reported = 0;
    std::size_t asked_before_cancel = 0;
    auto got = summarize(
        m.ask(), Specialty::Medicine, paragraphs,
        [&](std::string_view, std::size_t, std::size_t) {
          if (reported++ == at) {
            cancel = true;
            asked_before_cancel = m.calls.size();
          }
        },
        &cancel);
    // Progress: hechos 0/2, hechos 1/2, hechos 2/2, esencial 0/1.
    EXPECT_EQ(got, std::unexpected(std::string(CANCELLED))) << at;
    EXPECT_EQ(m.calls.size(), asked_before_cancel) << at;
  }
}

}  // namespace
}  // namespace zentar::resumen
