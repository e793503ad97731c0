// The typist: leading space and first-word case from the text before the
// caret, typing only what changed, the erase limits and the grammar server's
// failures.
#include "zentar/core/typist.hpp"

#include "zentar/base/process.hpp"
#include "zentar/core/grammar_http.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

namespace zentar::core {
namespace {

// A speller that knows a handful of lower-case words (and "Bogotá" as a name).
std::shared_ptr<const text::Speller> tiny_speller() {
  static const auto speller = [] {
    auto s = text::Speller::from_texts({.aff = "SET UTF-8\n",
                                        .dic = "7\nel\npaciente\npresenta\ndolor\nhoy\nmédico\nBogotá\n",
                                        .term_lists = {},
                                        .spelling_words = ""});
    EXPECT_TRUE(s.has_value());
    return std::make_shared<const text::Speller>(std::move(*s));
  }();
  return speller;
}

text::Corrector corrector() {
  // A user entry gives the corrector a speller of its own, so the words it
  // caches are its own too.
  const text::user::UserEntry entries[] = {{"", "Zentar"}};
  return text::Corrector::for_profile_with_templates(entries, {}, false, tiny_speller());
}

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::string w;
  for (char c : text) {
    if (c == ' ') {
      if (!w.empty()) out.push_back(std::move(w));
      w.clear();
    } else {
      w += c;
    }
  }
  if (!w.empty()) out.push_back(std::move(w));
  return out;
}

Action type(std::string text) { return Action{Action::Type{std::move(text)}}; }

}  // namespace

void PrintTo(const Action& a, std::ostream* os) {
  if (const auto* t = std::get_if<Action::Type>(&a.step)) {
    *os << "Type(\"" << t->text << "\")";
  } else {
    const auto& r = std::get<Action::Replace>(a.step);
    *os << "Replace(" << r.erase << ", \"" << r.text << "\")";
  }
}

namespace {

TEST(TypistContext, PrefixAndCapitalFromTheTextBeforeTheCaret) {
  const struct {
    std::optional<std::string_view> before;
    const char* prefix;
    bool capital;
  } cases[] = {
      {std::nullopt, "", true},
      {"", "", true},
      {"   ", "", true},
      {"hola", " ", false},
      {"hola ", "", false},
      {"hola \t", "", false},
      {"hola\n", "", true},
      {"hola \r\n  ", "", true},
      {"fin.", " ", true},
      {"fin. ", "", true},
      {"¿", "", true},
      {"¡", "", true},
      {"sí?", " ", true},
      {"ver (", "", false},
      {"dijo «", "", false},
      {"dijo “", "", false},
      {"a/", "", false},
      {"x-", "", false},
      {"l'", "", false},
      {"[", "", false},
      {"{", "", false},
      {"\"", "", false},
      {"fin:", " ", false},
      {"fin,", " ", false},
      {"dijo ”", " ", false},
  };
  for (const auto& c : cases) {
    Typist t = Typist(corrector()).with_context(c.before);
    EXPECT_EQ(t.prefix(), c.prefix) << (c.before ? *c.before : "(none)");
    EXPECT_EQ(t.capital(), c.capital) << (c.before ? *c.before : "(none)");
  }
}

TEST(TypistContext, FirstWordCase) {
  const struct {
    const char* before;
    const char* corrected;
    const char* expected;
  } cases[] = {
      {"hola ", "Paciente estable", "paciente estable"},
      {"hola", "Paciente estable", " paciente estable"},
      {"hola ", "Bogotá es", "Bogotá es"},       // a name: unknown in lower case
      {"hola ", "UCI ingresa", "UCI ingresa"},   // an acronym
      {"hola ", "PAciente", "PAciente"},         // not capital-then-lower
      {"hola ", "paciente", "paciente"},
      {"hola ", "Desconocido sigue", "Desconocido sigue"},
      {"hola ", "", ""},
      {"fin. ", "Paciente", "Paciente"},
      {"fin.", "Paciente", " Paciente"},
      {"(", "El dolor", "el dolor"},
      {"hola ", "El, dolor", "el, dolor"},
  };
  for (const auto& c : cases) {
    const Typist t = Typist(corrector()).with_context(c.before);
    EXPECT_EQ(t.in_context(c.corrected), c.expected) << c.before << "|" << c.corrected;
  }
}

TEST(TypistUpdate, FinalUpdateTypesTheWholeTextOnce) {
  Typist t = Typist(corrector()).with_context("Nota:");
  const auto w = words("el paciente presenta dolor punto");
  EXPECT_EQ(t.update(w, true, false), type(" el paciente presenta dolor."));
  EXPECT_EQ(t.update(w, true, false), std::nullopt);
  EXPECT_EQ(t.typed(), " el paciente presenta dolor.");

  Typist empty = Typist(corrector()).with_context("hola");
  EXPECT_EQ(empty.update({}, true, true), std::nullopt);
  EXPECT_EQ(empty.update(words("borrar eso"), true, true), std::nullopt);  // corrects to nothing
  EXPECT_EQ(empty.typed(), "");
}

TEST(TypistUpdate, GrowingListsAppendOrReplaceWithinTheLimit) {
  Typist t(corrector());
  EXPECT_EQ(t.update(words("el paciente"), true, true), type("El paciente"));
  EXPECT_EQ(t.update(words("el paciente presenta"), true, true), type(" presenta"));
  EXPECT_EQ(t.update(words("el paciente presenta punto y aparte tres"), true, true), type(".\n\nTres"));
  // A later word changes an earlier one: a short erase and retype.
  const auto a = t.update(words("el paciente presenta punto y aparte tres miligramos"), true, true);
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, (Action{Action::Replace{"3 mg", 4}}));
  EXPECT_EQ(t.typed(), "El paciente presenta.\n\n3 mg");
}

TEST(TypistUpdate, EraseLimits) {
  // Typed: "X" and 29 or 30 more letters; no erase command is dictated.
  for (const auto& [tail, replaced] : {std::pair{std::string(29, 'a'), true}, std::pair{std::string(30, 'a'), false}}) {
    Typist t(corrector());
    ASSERT_TRUE(t.update(std::vector<std::string>{"x" + tail}, true, true));
    const auto a = t.update(std::vector<std::string>{"y", "z"}, true, true);
    ASSERT_TRUE(a);
    if (replaced) {
      EXPECT_EQ(*a, (Action{Action::Replace{"Y z", 30}})) << tail.size();
    } else {
      // Only the newer word, uncorrected, after a space.
      EXPECT_EQ(*a, (Action{Action::Type{" z"}})) << tail.size();
    }
  }
  {
    Typist t(corrector());
    ASSERT_TRUE(t.update(words("uno dos"), true, true));
    // Replacing not allowed: only the newer words.
    EXPECT_EQ(t.update(words("tres dos cuatro"), true, false), type(" cuatro"));
    EXPECT_EQ(t.update(words("tres dos cuatro"), true, false), std::nullopt);
  }
  {
    // After the spoken erase command up to 1000 characters may go.
    Typist t(corrector());
    const std::string long_word(200, 'b');
    ASSERT_TRUE(t.update(std::vector<std::string>{"uno", long_word}, true, true));
    const auto a = t.update(std::vector<std::string>{"uno", long_word, "borrar", "eso", "dos"}, true, true);
    ASSERT_TRUE(a);
    EXPECT_EQ(*a, (Action{Action::Replace{"Dos", 204}}));
  }
}

TEST(TypistUpdate, UnfinishedListsWaitForTheNewestWordAndDropTrailingMarks) {
  Typist t(corrector());
  // The newest word waits; the comma after "dolor" is stripped while more may come.
  EXPECT_EQ(t.update(words("el paciente presenta dolor coma hoy"), false, true), type("El paciente presenta dolor"));
  EXPECT_EQ(t.update(words("el paciente presenta dolor coma hoy"), true, true), type(", hoy"));
}

TEST(TypistLanguageTool, SecondFailureDropsTheClient) {
  // Nothing listens on a freed loopback port: every check fails at once.
  const auto port = base::process::free_loopback_port();
  ASSERT_TRUE(port);
  Typist t = Typist(corrector()).with_language_tool(local_language_tool(*port, std::chrono::seconds(5)));
  EXPECT_TRUE(t.has_language_tool());
  EXPECT_EQ(t.correct("el paciente"), "El paciente");
  EXPECT_EQ(t.lt_failures(), 1);
  EXPECT_TRUE(t.has_language_tool());
  EXPECT_EQ(t.correct("el paciente"), "El paciente");
  EXPECT_EQ(t.lt_failures(), 2);
  EXPECT_FALSE(t.has_language_tool());
  EXPECT_EQ(t.correct("el paciente"), "El paciente");
  EXPECT_EQ(t.lt_failures(), 2);
  Typist none = std::move(t).with_language_tool(std::nullopt);
  EXPECT_FALSE(none.has_language_tool());
}

TEST(TypistLifetime, DroppingTheTypistEmptiesTheSpellersMemory) {
  auto c = corrector();
  const auto speller = c.speller();
  ASSERT_TRUE(speller);
  {
    Typist t(std::move(c));
    ASSERT_TRUE(t.update(words("el medico presenta dolor hoy"), true, true));
    EXPECT_GT(speller->cached_words_for_tests(), 0u);
    Typist moved(std::move(t));  // the moved-from typist forgets nothing twice
  }
  EXPECT_EQ(speller->cached_words_for_tests(), 0u);
}

}  // namespace
}  // namespace zentar::core
