#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "speller_fixture.hpp"
#include "speller_internal.hpp"
#include "zentar/text/corrector.hpp"
#include "zentar/text/spell.hpp"

namespace zentar::text::spell {
namespace {

using fixtures::tiny_speller;

TEST(Speller, KnownWords) {
  const Speller s = tiny_speller();
  const std::pair<const char*, bool> cases[] = {
      {"paciente", true},         {"Paciente", true},      {"PACIENTE", true},
      {"Acetaminofén", true},     {"acetaminofén", true},  {"covid19", true},       // hot word; a digit
      {"medula", true},           {"iconos", true},        {"ibuprofeno", true},     // optional accent; drug
      {"ácido", true},            {"fólico", true},        {"ezetimiba", false},     // a combination is skipped
      {"hepatomegalia", true},    {"esplenomegalias", true}, {"esplenomegalia/S", false},  // .dic lines
      {"pacienteX", false},       {"", false},             {"\xff\xfe", false},     {"ibu", false},
  };
  for (const auto& [word, known] : cases) EXPECT_EQ(s.is_known(word), known) << word;
}

TEST(Speller, TermIndexOneTermPerKeySorted) {
  const Speller s = tiny_speller();
  std::vector<std::string> terms;
  for (const auto& t : s.terms()) {
    EXPECT_EQ(t.key, sound_key(t.term));
    terms.push_back(t.term);
  }
  // Combinations and comment lines are left out; lines are trimmed.
  EXPECT_EQ(terms, (std::vector<std::string>{"acetaminofén", "ácido fólico", "hepatitis b", "ibuprofeno",
                                             "lamivudina", "losartán", "pacientina"}));
}

TEST(Speller, RejectsTextsThatAreNotADictionary) {
  const std::string aff = fixtures::fixture("tiny.aff");
  EXPECT_FALSE(Speller::from_texts({.aff = aff, .dic = "paciente\n", .term_lists = {}, .spelling_words = {}}));
  EXPECT_FALSE(Speller::from_texts({.aff = "TRY abc\n", .dic = "1\npaciente\n", .term_lists = {}, .spelling_words = {}}));
  EXPECT_TRUE(Speller::from_texts({.aff = aff, .dic = "1\npaciente", .term_lists = {}, .spelling_words = {}}));
}

TEST(Speller, ProfileCopyLearnsUserWordsAlone) {
  const Speller base = tiny_speller();
  const std::vector<std::string> user = {"Dr. Pérez", "Kovaltrix"};
  const Speller copy = base.with_words(user);
  for (const char* w : {"Dr.", "dr.", "Pérez", "pérez", "Kovaltrix", "kovaltrix"}) {
    EXPECT_TRUE(copy.is_known(w)) << w;
    EXPECT_FALSE(base.is_known(w)) << w;
  }
  // A copy of a copy keeps the words learnt before.
  const std::vector<std::string> more = {"Gómez"};
  const Speller again = copy.with_words(more);
  EXPECT_TRUE(again.is_known("Pérez"));
  EXPECT_TRUE(again.is_known("gómez"));
  EXPECT_FALSE(copy.is_known("Gómez"));
}

TEST(Speller, UserWordsAreNeverReadAsAffixFlags) {
  // Built-in lines take flags ("esplenomegalia/S" gives the plural); a user's
  // "/" is part of the word and must not.
  const Speller base = tiny_speller();
  const std::vector<std::string> user = {"TA/S", "hepatomegalia/S"};
  const Speller copy = base.with_words(user);
  EXPECT_TRUE(copy.is_known("TA/S"));
  EXPECT_TRUE(copy.is_known("ta/s"));
  EXPECT_FALSE(copy.is_known("TA"));
  EXPECT_FALSE(copy.is_known("TAs"));
  EXPECT_FALSE(copy.is_known("hepatomegalias"));
  EXPECT_TRUE(copy.is_known("esplenomegalias"));
}

TEST(Speller, ForgettingOnACopyLeavesTheBaseCache) {
  const Speller base = tiny_speller();
  ASSERT_EQ(base.accent_fix("pulmon"), "pulmón");
  const std::vector<std::string> user = {"Pérez"};
  const Speller copy = base.with_words(user);
  EXPECT_EQ(copy.cached_words_for_tests(), 0u);  // never shares the base's cache
  ASSERT_EQ(copy.accent_fix("pulmon"), "pulmón");
  copy.forget_words();
  EXPECT_EQ(copy.cached_words_for_tests(), 0u);
  EXPECT_EQ(base.cached_words_for_tests(), 1u);
  base.forget_words();
  EXPECT_EQ(base.cached_words_for_tests(), 0u);
}

TEST(Speller, SharedBetweenThreads) {
  auto shared = std::make_shared<const Speller>(tiny_speller());
  const auto corrector = Corrector::for_profile_with_templates({}, {}, false, shared);
  const std::string text = "el medico vio la tomografia del Pulmon y la mivudina con ibu profeno losartan";
  const std::string expected = corrector.correct(text);
  std::vector<std::jthread> threads;
  std::atomic<int> mismatches{0};
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&, i] {
      for (int n = 0; n < 40; ++n) {
        if (corrector.correct(text) != expected) ++mismatches;
        if ((n + i) % 7 == 0) corrector.forget_words();
        shared->accent_fix("tomografia" + std::string(static_cast<std::size_t>(n % 5), 'x'));
      }
    });
  }
  threads.clear();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_NE(expected.find("médico"), std::string::npos) << expected;
  EXPECT_NE(expected.find("tomografía"), std::string::npos) << expected;
  EXPECT_NE(expected.find("ibuprofeno"), std::string::npos) << expected;
}

TEST(Speller, SurvivesHugeAndBrokenInput) {
  auto shared = std::make_shared<const Speller>(tiny_speller());
  const auto corrector = Corrector::for_profile_with_templates({}, {}, false, shared);
  const std::string huge(100000, 'a');
  const std::string cases[] = {"el " + huge, "la mivu" + huge, "el medico \xff\xfe dolor", std::string("el \0 medico", 12), ""};
  for (const auto& text : cases) {
    const std::string out = corrector.correct(text);
    EXPECT_EQ(out.empty(), text.empty());
  }
  EXPECT_NE(corrector.correct("el medico \xff dolor").find("médico"), std::string::npos);
}

// The real built-in dictionary, without the clinical lists' exact contents.
TEST(Speller, BuiltinDictionarySmoke) {
  const Speller s = Speller::builtin();
  EXPECT_TRUE(s.is_known("paciente"));
  EXPECT_TRUE(s.is_known("medula"));
  EXPECT_FALSE(s.is_known("tomografia"));
  EXPECT_EQ(fixtures::text_of(s.fix_accents(fixtures::words("Pulmon tomografia nino EPOC"))),
            "Pulmón tomografía nino EPOC");
  EXPECT_EQ(fixtures::text_of(s.fix_noun_accents(fixtures::words("el medico y el diagnostico de transito"))),
            "el médico y el diagnóstico de tránsito");
}

TEST(Speller, LoadsWithoutProcAndSaysWhatFailed) {
  const std::string aff = fixtures::fixture("tiny.aff"), dic = fixtures::fixture("tiny.dic");
  // Memory files that cannot be opened by path: the private folder serves.
  const auto loaded = load_checker(aff, dic, "/nonexistent/fd");
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ((*loaded)->get_dict_encoding(), "UTF-8");
  EXPECT_TRUE((*loaded)->spell(std::string("pulmón")));
  // Neither way works: the error names both failures.
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  ::setenv("TMPDIR", "/nonexistent/tmp", 1);
  const auto failed = load_checker(aff, dic, "/nonexistent/fd");
  if (old) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().find("cannot open memory files through /nonexistent/fd"), std::string::npos) << failed.error();
  EXPECT_NE(failed.error().find("cannot create a private folder"), std::string::npos) << failed.error();
}

}  // namespace
}  // namespace zentar::text::spell
