#include "zentar/inject/access.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.hpp"

namespace zentar::inject {
namespace {

using namespace std::chrono_literals;
using fixture::DesktopTest;

class Access : public DesktopTest {
 protected:
  // Field at (100, 200), cells of 8 x 16 points, 80 columns.
  Element with_text(std::u16string text, std::optional<std::int64_t> caret = std::nullopt,
                    sim::TextField setup = {}) {
    setup.value = std::move(text);
    setup.caret = caret;
    const Element e = sim->add_field(window, setup);
    sim->focus(EDITOR, window, e);
    return e;
  }
};

TEST_F(Access, FocusedTripleAndTextTest) {
  const auto f = focused();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->application, app);
  EXPECT_EQ(f->window, window);
  EXPECT_EQ(f->element, field);
  EXPECT_TRUE(is_text(field));
  EXPECT_FALSE(is_text(window));
  sim->set_trusted(false);
  EXPECT_FALSE(focused()->element);
  EXPECT_FALSE(text_before_caret(4));
}

TEST_F(Access, TextBeforeTheCaret) {
  struct Case {
    std::u16string text;
    std::optional<std::int64_t> caret;
    std::size_t n;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {u"hola", std::nullopt, 8, "hola"},
      {u"hola", std::nullopt, 2, "la"},
      {u"dijo hola", 4, 3, "ijo"},
      {u"ok 😀", std::nullopt, 2, " 😀"},
      {u"ok 😀", std::nullopt, 1, "😀"},
      {u"a\xD800", std::nullopt, 2, "a\uFFFD"},
      {u"", std::nullopt, 4, ""},
  };
  for (const auto& c : cases) {
    with_text(c.text, c.caret);
    EXPECT_EQ(text_before_caret(c.n), c.want);
  }
  EXPECT_TRUE(sim->pauses().empty());  // the first try answered each time
}

TEST_F(Access, ValueFallbackWhenRangesAreNotOffered) {
  sim::TextField setup;
  setup.string_for_range = false;
  with_text(u"buenos días", 6, setup);
  EXPECT_EQ(text_before_caret(4), "enos");
  EXPECT_FALSE(TextLocator::for_focused(4));
}

TEST_F(Access, FourTriesWithAWakeUpThenNothing) {
  sim->focus(EDITOR, window, std::nullopt);
  EXPECT_EQ(text_before_caret(4), std::nullopt);
  EXPECT_EQ(sim->pauses(), (std::vector<std::chrono::microseconds>{60ms, 60ms, 60ms}));
  EXPECT_EQ(sim->attributes_set(app), std::vector<std::string>{"AXManualAccessibility"});
}

TEST_F(Access, ChromiumFocusAppearsAfterTheWakeUp) {
  sim->add_app(200, "/Applications/Brave Browser.app/Contents/MacOS/Brave Browser", true);
  const Element w = sim->add_window(200, ScreenRect{0, 0, 900, 900});
  sim::TextField setup;
  setup.value = u"Paciente con fiebre";
  const Element f = sim->add_field(w, setup);
  sim->focus(200, w, f);
  EXPECT_EQ(text_before_caret(6), "fiebre");
  EXPECT_EQ(sim->pauses().size(), 1u);
}

TEST_F(Access, WakeUpByApplication) {
  sim->add_app(300, "/Applications/Safari.app/Contents/MacOS/Safari");
  wake_accessibility(300);
  EXPECT_EQ(sim->attributes_set(*sim->app_of(300)), std::vector<std::string>{"AXManualAccessibility"});

  sim->add_app(301, "/Applications/Google Chrome.app/Contents/MacOS/Google Chrome", true);
  wake_accessibility(301);
  EXPECT_EQ(sim->attributes_set(*sim->app_of(301)),
            (std::vector<std::string>{"AXManualAccessibility", "AXEnhancedUserInterface"}));

  // Already awake: a focused element can be read.
  sim->add_app(302, "/Applications/Vivaldi.app/Contents/MacOS/Vivaldi");
  const Element w = sim->add_window(302, ScreenRect{0, 0, 900, 900});
  sim->focus(302, w, sim->add_field(w, {}));
  wake_accessibility(302);
  EXPECT_EQ(sim->attributes_set(*sim->app_of(302)), std::vector<std::string>{"AXManualAccessibility"});

  wake_accessibility(999);  // no such process: nothing
}

TEST_F(Access, CaretRectangle) {
  with_text(u"hola", std::nullopt);
  EXPECT_EQ(CaretTracker::caret(), (ScreenRect{132, 200, 1, 16}));

  sim::TextField flat;
  flat.caret_height = false;
  with_text(u"hola", std::nullopt, flat);
  // The empty range has no height: the right edge of the character before.
  EXPECT_EQ(CaretTracker::caret(), (ScreenRect{132, 200, 1, 16}));
  with_text(u"hola", 0, flat);
  EXPECT_EQ(CaretTracker::caret(), std::nullopt);

  sim->focus(EDITOR, window, std::nullopt);
  EXPECT_EQ(CaretTracker::caret(), std::nullopt);
}

TEST_F(Access, LocatorFindsPhrasesInOrder) {
  sim::TextField setup;
  setup.columns = 10;
  with_text(u"Dolor y Paracetamol, dolor otra vez", std::nullopt, setup);
  const auto loc = TextLocator::for_focused(200);
  ASSERT_TRUE(loc);
  EXPECT_EQ(loc->start, 0);
  EXPECT_EQ(loc->text, u"Dolor y Paracetamol, dolor otra vez");
  const auto boxes = loc->locate({"dolor", "ausente", "paracetamol", "dolor", "", "dolor"});
  ASSERT_EQ(boxes.size(), 6u);
  EXPECT_EQ(boxes[0], (std::vector<ScreenRect>{{100, 200, 40, 16}}));
  EXPECT_TRUE(boxes[1].empty());
  // "Paracetamol" starts at unit 8 and wraps over two lines: one box.
  EXPECT_EQ(boxes[2], (std::vector<ScreenRect>{{100, 200, 80, 32}}));
  EXPECT_EQ(boxes[3], (std::vector<ScreenRect>{{108, 232, 40, 16}}));
  EXPECT_TRUE(boxes[4].empty());
  EXPECT_TRUE(boxes[5].empty());  // no third occurrence
}

TEST_F(Access, LocatorCountsCharactersAndKeepsItsStart) {
  with_text(u"xxxxxxxxxx ab😀", std::nullopt);
  const auto loc = TextLocator::for_focused(3);
  ASSERT_TRUE(loc);
  EXPECT_EQ(loc->text, u"ab😀");
  EXPECT_EQ(loc->start, 11);
  const auto boxes = loc->locate({"b😀"});
  EXPECT_EQ(boxes[0], (std::vector<ScreenRect>{{100 + 12 * 8, 200, 24, 16}}));
}

TEST_F(Access, LocatorGivesUpWhenLowerCaseChangesLength) {
  with_text(u"\u0130stanbul dolor", std::nullopt);
  const auto loc = TextLocator::for_focused(20);
  ASSERT_TRUE(loc);
  const auto boxes = loc->locate({"dolor", "stanbul"});
  EXPECT_TRUE(boxes[0].empty());
  EXPECT_TRUE(boxes[1].empty());
}

TEST_F(Access, ForegroundWindowFrame) {
  EXPECT_EQ(foreground_window_rect(), (ScreenRect{50, 60, 800, 600}));
  sim->focus(EDITOR, std::nullopt, field);
  EXPECT_EQ(foreground_window_rect(), std::nullopt);
}

TEST_F(Access, SettingsPanesAreRecorded) {
  const std::string pane = "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
  EXPECT_TRUE(desktop()->open_settings(pane));
  EXPECT_EQ(sim->opened(), std::vector<std::string>{pane});
  // A desktop without the pane says it was not opened.
  sim->set_settings_panes(false);
  EXPECT_FALSE(desktop()->open_settings(pane));
  EXPECT_EQ(sim->opened(), (std::vector<std::string>{pane, pane}));
}

TEST(BuiltInDesktop, HasNoSettingsPanes) {
  // The desktop this build runs on when nobody installed another one.
  auto built_in = set_desktop(nullptr);
  set_desktop(built_in);
  ASSERT_NE(built_in, nullptr);
  EXPECT_FALSE(built_in->open_settings("x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone"));
}

}  // namespace
}  // namespace zentar::inject
