/*
 * Checks the recording helpers against fixed inputs: paragraph rendering, export bytes, replacing
 * a file through a temporary (with its modes and long names), progress figures and counts, and the
 * JSON of job and summary states. Most tests are tables of cases run through one assertion. The
 * file tests work in a temporary directory and count its entries afterwards to show that no
 * temporary file is left.
 */
#include "zentar/desktop/grabacion/grabacion.hpp"

#include <gtest/gtest.h>

#include "zentar/test_support/files.hpp"

namespace zentar::desktop::grabacion {
namespace {

// Each Paragraph is {speaker, text, start in seconds}; the second one starts at 70 s, which
// renders as 00:01:10.
const std::vector<Paragraph> kTwo = {{0, "Buenos días.", 5.0}, {1, "Gracias.", 70.0}};

TEST(Render, NamesTimesAndLabels) {
  struct Case {
    std::vector<Paragraph> paragraphs;
    std::vector<std::string> names;
    bool times;
    std::string want;
  };
  // The rows cover, in turn: a blank second name falling back to "Hablante 2"; no names; extra
  // names that are ignored; a paragraph with no speaker; 360061.9 s truncated to 100:01:01; and no
  // paragraphs, which gives "".
  const std::vector<Case> cases = {
      {kTwo, {"Juez", " "}, true, "[00:00:05] Juez: Buenos días.\n\n[00:01:10] Hablante 2: Gracias."},
      {kTwo, {}, false, "Hablante 1: Buenos días.\n\nHablante 2: Gracias."},
      {kTwo, {"  Fiscal  ", "Defensa", "Sobra"}, false, "Fiscal: Buenos días.\n\nDefensa: Gracias."},
      {{{std::nullopt, "Sin hablante.", 1.0}}, {"Juez"}, true, "[00:00:01] Sin hablante."},
      // Marks stay right past 100 hours.
      {{{std::nullopt, "Tarde.", 360000.0 + 61.9}}, {}, true, "[100:01:01] Tarde."},
      {{}, {}, true, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(render(c.paragraphs, c.names, c.times), c.want);
}

TEST(Export, ByteOrderMarkAndLineEnds) {
  EXPECT_EQ(export_bytes("a\n\nb"), "\xEF\xBB\xBF" "a\r\n\r\nb");
  EXPECT_EQ(export_bytes("a\r\nb\n"), "\xEF\xBB\xBF" "a\r\nb\r\n") << "a carriage return is not doubled";
  EXPECT_EQ(export_bytes("\nx"), "\xEF\xBB\xBF\r\nx");
  EXPECT_EQ(export_bytes(""), "\xEF\xBB\xBF");
}

TEST(Export, ReplacesTheWholeFileThroughATemporary) {
  test_support::TempDir dir;
  const auto path = dir.path() / "t.txt";
  // Writing 100 bytes and then "corto" shows the file is replaced whole: writing in place would
  // leave the old tail behind.
  ASSERT_TRUE(replace_file(path, std::string(100, 'x')));
  ASSERT_TRUE(replace_file(path, "corto"));
  EXPECT_EQ(test_support::read_file(path.string()), "corto");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  // A missing parent directory fails when the temporary is created; a directory as the target
  // fails at the rename.
  EXPECT_FALSE(replace_file(dir.path() / "no" / "t.txt", "x"));
  EXPECT_FALSE(replace_file(dir.path(), "x")) << "a folder is not replaced";
}

TEST(Export, KeepsTheReplacedFilesModeAndTakesTheLongestNames) {
  struct Case {
    const char* what;
    std::string name;
    std::optional<std::filesystem::perms> before;  // none: no file there yet
    std::filesystem::perms after;
  };
  using P = std::filesystem::perms;
  const std::vector<Case> cases = {
      {"new file", "nuevo.txt", std::nullopt, P(0644)},
      {"private file stays private", "privado.txt", P(0600), P(0600)},
      {"group may read", "grupo.txt", P(0640), P(0640)},
      {"read-only for others too", "todos.txt", P(0604), P(0604)},
      {"a name of 251 bytes", std::string(247, 'a') + ".txt", std::nullopt, P(0644)},
      {"a long name replaced", std::string(251, 'b'), P(0600), P(0600)},
  };
  test_support::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = dir.path() / c.name;
    if (c.before) {
      test_support::write_file(path, "antes");
      std::filesystem::permissions(path, *c.before);
    }
    const auto written = replace_file(path, "después");
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(test_support::read_file(path.string()), "después");
    EXPECT_EQ(std::filesystem::status(path).permissions(), c.after);
  }
  // No temporary file left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), static_cast<long>(cases.size()));
}

TEST(Progress, EtaThreadsStepsAndCounts) {
  // 12 × (600 − 60) / 60 = 108.
  EXPECT_EQ(eta(12.0, 60.0, 600.0), 108.0);
  EXPECT_EQ(eta(12.0, 30.0, 600.0), std::nullopt) << "more than 30 s first";
  EXPECT_EQ(eta(12.0, 60.0, std::nullopt), std::nullopt);
  // With done past the total, the remaining time clamps to 0.
  EXPECT_EQ(eta(12.0, 700.0, 600.0), 0.0);
  for (auto [in, out] : {std::pair{0u, 4u}, {1u, 1u}, {2u, 1u}, {3u, 1u}, {8u, 4u}, {11u, 5u}, {12u, 6u}})
    EXPECT_EQ(server_threads(in), out) << in;
  EXPECT_EQ(step_text("hechos"), "Leyendo la transcripción");
  EXPECT_EQ(step_text("esencial"), "Escribiendo lo esencial");
  EXPECT_EQ(step_text("partes"), "Escribiendo el resumen");
  // The no-break space counts as white space, so there are five words. Speaker indices 0 and 2
  // give a count of 3.
  const std::vector<Paragraph> p = {{0, "uno  dos\u00a0tres", 0}, {2, " cuatro\n", 1}, {std::nullopt, "cinco", 2}};
  EXPECT_EQ(word_count(p), 5u);
  EXPECT_EQ(speaker_count(p), 3u);
  EXPECT_EQ(speaker_count({}), 0u);
  EXPECT_EQ(file_name("/tmp/a/consulta.m4a"), "consulta.m4a");
  EXPECT_EQ(file_name("/tmp/a/x\xff.wav"), "x\xef\xbf\xbd.wav");
  EXPECT_EQ(file_name("/"), "");
}

TEST(States, JsonWithKindFirst) {
  EXPECT_EQ(to_json(Job{job::Transcribing{"a.wav", 1.5, std::nullopt, std::nullopt, true}}).dump(),
            R"({"kind":"transcribing","file":"a.wav","done":1.5,"total":null,"eta":null,"waiting":true})");
  EXPECT_EQ(to_json(Job{job::Ready{"a.wav", 10.0, 3, 2, std::nullopt, 9.5}}).dump(),
            R"({"kind":"ready","file":"a.wav","seconds":10.0,"words":3,"speakers":2,"stopped":null,"done":9.5})");
  EXPECT_EQ(to_json(Job{job::Cancelled{}}).dump(), R"({"kind":"cancelled"})");
  EXPECT_EQ(to_json(SummaryState{summary_state::Working{"Escribiendo el resumen", 1, 3}}).dump(),
            R"({"kind":"working","step":"Escribiendo el resumen","done":1,"total":3})");
  EXPECT_EQ(to_json(SummaryState{summary_state::Ready{{"5", "Metoprolol"}}}).dump(),
            R"({"kind":"ready","unsupported":["5","Metoprolol"]})");
  EXPECT_EQ(to_json(SummaryState{summary_state::Failed{"x"}}).dump(), R"({"kind":"failed","reason":"x"})");
}

}  // namespace
}  // namespace zentar::desktop::grabacion
