#include "zentar/inject/typing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.hpp"
#include "zentar/inject/own_event.hpp"

namespace zentar::inject {
namespace {

using namespace std::chrono_literals;
using fixture::DesktopTest;

Piece text(std::u16string units) { return Piece{Piece::Text{std::move(units)}}; }
const Piece ENTER{Piece::Enter{}};
const Piece TAB{Piece::Tab{}};

TEST(Pieces, CutAtSpacesLineFeedsAndTabs) {
  struct Case {
    std::string in;
    std::vector<Piece> out;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"hola mundo", {text(u"hola "), text(u"mundo")}},
      {"hola  mundo", {text(u"hola  "), text(u"mundo")}},
      {"  ", {text(u"  ")}},
      {"a\tb", {text(u"a"), TAB, text(u"b")}},
      {"a\r\nb", {text(u"a"), ENTER, text(u"b")}},
      {"\r\r\n", {ENTER}},
      {"fin. \n", {text(u"fin. "), ENTER}},
      {"día 😀 ok", {text(u"día "), text(u"😀 "), text(u"ok")}},
      // No control character other than line feed and tab is ever typed:
      // an Escape or Ctrl-C would reach a terminal as a key.
      {"a\vb", {text(u"ab")}},
      {"rm\x1b[2J\x03 x", {text(u"rm[2J "), text(u"x")}},
      {"a\x7f\xc2\x85z", {text(u"az")}},
      {"bad\xff", {text(u"bad\uFFFD")}},
  };
  for (const auto& c : cases) EXPECT_EQ(pieces(c.in), c.out) << c.in;
}

TEST(InjectErrors, Messages) {
  EXPECT_EQ(message(FocusChanged{}), "the focused window changed; typing paused");
  EXPECT_EQ(message(Rejected{0, 1}), "the system accepted only 0 of 1 keyboard events");
  EXPECT_EQ(message(Unsupported{}), "typing at the cursor is not implemented on this platform");
}

class Typing : public DesktopTest {
 protected:
  std::vector<std::u16string> down_units() const {
    std::vector<std::u16string> out;
    for (const auto& e : sim->posted())
      if (e.down) out.push_back(e.units);
    return out;
  }
};

TEST_F(Typing, EventsOfAtMostTwentyUnitsWithoutSplittingPairs) {
  struct Case {
    std::string in;
    bool per_char;
    std::vector<std::u16string> events;
  };
  const std::u16string a19(19, u'a');
  const std::vector<Case> cases = {
      {std::string(45, 'x'), false, {std::u16string(20, u'x'), std::u16string(20, u'x'), std::u16string(5, u'x')}},
      {std::string(19, 'a') + "😀", false, {a19, u"😀"}},
      {std::string(20, 'a') + "b", false, {std::u16string(20, u'a'), u"b"}},
      {"a😀b", true, {u"a", u"😀", u"b"}},
  };
  for (const auto& c : cases) {
    sim->clear_record();
    auto guard = FocusGuard::capture();
    ASSERT_TRUE((Injector{std::nullopt, std::nullopt, c.per_char}.type_text(c.in, guard))) << c.in;
    EXPECT_EQ(down_units(), c.events) << c.in;
  }
}

TEST_F(Typing, EveryEventIsAPairWithOurTagAndNoModifiers) {
  auto guard = FocusGuard::capture();
  ASSERT_TRUE(Injector{}.type_text("hola\tmundo\n", guard));
  const auto events = sim->posted();
  ASSERT_EQ(events.size(), 8u);
  const std::vector<std::uint16_t> codes = {0, 0, 48, 48, 0, 0, 36, 36};
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].key_code, codes[i]);
    EXPECT_EQ(events[i].down, i % 2 == 0);
    EXPECT_EQ(events[i].flags, 0u);
    EXPECT_EQ(events[i].user_data, std::int64_t{OWN_EVENT_TAG});
  }
  EXPECT_EQ(events[0].units, events[1].units);
  EXPECT_EQ(sim->text_of(field), u"hola\tmundo\n");
  EXPECT_TRUE(sim->held_keys().empty());
}

TEST_F(Typing, PausesOnlyWhereAsked) {
  auto guard = FocusGuard::capture();
  ASSERT_TRUE(Injector{}.type_text("uno dos", guard));
  EXPECT_TRUE(sim->pauses().empty());
  ASSERT_TRUE((Injector{5ms, 1ms, true}.type_text("ab c", guard)));
  EXPECT_EQ(sim->pauses(), (std::vector<std::chrono::microseconds>{1ms, 1ms, 1ms, 5ms, 1ms, 5ms}));
}

TEST_F(Typing, UntrustedPostsNothing) {
  sim->set_trusted(false);
  auto guard = FocusGuard::capture();
  const auto r = Injector{}.type_text("hola", guard);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (TypingStopped{Rejected{0, 1}, 0}));
  EXPECT_EQ(sim->post_attempts(), 0u);
}

TEST_F(Typing, EmptyTextSucceedsWithoutPosting) {
  auto guard = FocusGuard::capture();
  EXPECT_TRUE(Injector{}.type_text("", guard));
  EXPECT_EQ(sim->post_attempts(), 0u);
}

TEST_F(Typing, FocusMovedStopsAndTellsHowMuchWasTyped) {
  const Element other_window = sim->add_window(EDITOR, ScreenRect{0, 0, 400, 400});
  const Element other_field = sim->add_field(other_window, sim::TextField{});
  auto guard = FocusGuard::capture();
  sim->after_events(2, [&](sim::SimDesktop& d) { d.focus(EDITOR, other_window, other_field); });
  const std::string text = "uno dos tres";
  const auto r = Injector{}.type_text(text, guard);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (TypingStopped{FocusChanged{}, 4}));
  EXPECT_EQ(sim->typed(), u"uno ");
  EXPECT_EQ(guard.report(), "otra ventana de textedit");

  // Back in the first window, a retry types only the rest.
  sim->focus(EDITOR, window, field);
  ASSERT_TRUE(Injector{}.type_text(text.substr(r.error().done), guard));
  EXPECT_EQ(sim->text_of(field), u"uno dos tres");
}

TEST_F(Typing, EventThatCannotBeMadeStopsWithTheTypedLength) {
  auto guard = FocusGuard::capture();
  // Attempts 0 and 1 are the first event's down and up; 2 is the second down.
  sim->reject_attempts({2});
  const std::string text = std::string(20, 'a') + "ñ" + std::string(5, 'b');
  const auto r = Injector{}.type_text(text, guard);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (TypingStopped{Rejected{0, 1}, 20}));
  EXPECT_TRUE(sim->held_keys().empty());
}

TEST_F(Typing, KeyUpThatCannotBeMadeIsRetriedSoNoKeyStaysHeld) {
  auto guard = FocusGuard::capture();
  sim->reject_attempts({3});  // the key-up of "dos "
  const auto r = Injector{}.type_text("uno dos tres", guard);
  ASSERT_FALSE(r);
  // The key-down carried its text, so "dos " counts as typed.
  EXPECT_EQ(r.error(), (TypingStopped{Rejected{0, 1}, 8}));
  EXPECT_TRUE(sim->held_keys().empty());
  EXPECT_EQ(sim->text_of(field), u"uno dos ");

  sim->reject_all(true);
  EXPECT_EQ(post(key::RETURN, {}), (std::expected<void, InjectError>(std::unexpected(Rejected{0, 1}))));
}

TEST_F(Typing, BackspaceChecksTheFocusOnceThenDeletes) {
  sim->set_text(field, u"hola mundo");
  auto guard = FocusGuard::capture();
  ASSERT_TRUE(Injector{}.backspace(0, guard));
  EXPECT_EQ(sim->post_attempts(), 0u);
  ASSERT_TRUE((Injector{std::nullopt, 2ms, false}.backspace(3, guard)));
  EXPECT_EQ(sim->text_of(field), u"hola mu");
  EXPECT_EQ(sim->pauses().size(), 3u);
  sim->reject_attempts({sim->post_attempts() + 2});
  const auto r = Injector{}.backspace(5, guard);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (TypingStopped{Rejected{0, 1}, 1}));

  sim->focus_element(std::nullopt);
  EXPECT_EQ(Injector{}.backspace(1, guard).error().error, InjectError{FocusChanged{}});
}

TEST_F(Typing, FocusMayMoveOnceToATextFieldOfTheSameWindow) {
  sim::TextField not_text;
  not_text.text = false;
  const Element button = sim->add_field(window, not_text);
  const Element second = sim->add_field(window, sim::TextField{});
  sim->focus(EDITOR, window, button);
  auto guard = FocusGuard::capture();
  EXPECT_EQ(guard.text_state, FocusGuard::NotText);
  sim->focus_element(field);
  ASSERT_TRUE(Injector{}.type_text("hola", guard));
  EXPECT_TRUE(guard.adopted);
  EXPECT_EQ(sim->text_of(field), u"hola");
  sim->focus_element(second);
  EXPECT_FALSE(guard.still_focused());
  EXPECT_EQ(guard.report(), "otro control dentro de textedit");
}

TEST_F(Typing, GuardWithoutAnElementHoldsWhileTheWindowStays) {
  sim->add_app(200, "/Applications/Google Chrome.app/Contents/MacOS/Google Chrome", true);
  const Element w = sim->add_window(200, ScreenRect{0, 0, 1000, 700});
  const Element page_field = sim->add_field(w, sim::TextField{});
  sim->focus(200, w, page_field);  // hidden until the browser is woken
  auto guard = FocusGuard::capture();
  EXPECT_EQ(guard.text_state, FocusGuard::Unknown);
  EXPECT_EQ(sim->attributes_set(*sim->app_of(200)),
            (std::vector<std::string>{"AXManualAccessibility", "AXEnhancedUserInterface"}));
  EXPECT_TRUE(guard.still_focused());
  sim->focus_element(std::nullopt);
  EXPECT_TRUE(guard.still_focused());
  EXPECT_EQ(guard.report(), "mismo foco en google chrome");
  sim->focus(EDITOR, window, field);
  EXPECT_FALSE(guard.still_focused());
  EXPECT_EQ(guard.report(), "anclado a google chrome, ahora al frente textedit");
}

TEST_F(Typing, WindowIdentity) {
  auto guard = FocusGuard::capture();
  EXPECT_EQ(guard.window_id(), (std::uint64_t{EDITOR} << 32) | window.id);
  EXPECT_EQ(FocusGuard{}.window_id(), 0u);
}

TEST_F(Typing, FrontmostProcess) {
  // A 30-point palette in front, another application's window behind.
  sim->add_app(300, "/usr/bin/Palette");
  sim->list_in_front(WindowInfo{0, 1.0, AxSize{30, 300}, 300});
  sim->list_in_front(WindowInfo{25, 1.0, AxSize{800, 20}, 301});   // a menu-bar item
  sim->list_in_front(WindowInfo{0, 0.0, AxSize{800, 800}, 302});   // invisible
  sim->list_in_front(WindowInfo{0, 1.0, std::nullopt, std::nullopt});  // no owner
  sim->add_window(EDITOR, ScreenRect{0, 0, 300, 300});
  EXPECT_EQ(frontmost_pid(), EDITOR);
  EXPECT_EQ(foreground_process_name(), "textedit");

  // The first listed process does not say it is frontmost; the second does.
  sim->add_app(400, "/opt/Ñandú/Bin/VISOR");
  const Element w = sim->add_window(400, ScreenRect{0, 0, 500, 500});
  sim->focus(400, w, std::nullopt);
  sim->list_in_front(WindowInfo{0, 1.0, AxSize{500, 500}, EDITOR});
  EXPECT_EQ(frontmost_pid(), 400);
  EXPECT_EQ(process_name(400), "visor");
  EXPECT_EQ(process_name(999), std::nullopt);

  sim->set_frontmost_unreadable(EDITOR, true);
  EXPECT_EQ(frontmost_pid(), EDITOR);
}

TEST_F(Typing, OurOwnWindowInFrontIsNamedAsOurProcess) {
  // The prepared-text writers refuse to type into the application itself.
  sim->add_app(500, "/Applications/Zentar.app/Contents/MacOS/zentar");
  const Element ours = sim->add_window(500, ScreenRect{0, 0, 1200, 800});
  sim->focus(500, ours, std::nullopt);
  EXPECT_EQ(frontmost_pid(), 500);
  EXPECT_EQ(foreground_process_name(), "zentar");
}

TEST(ProcessName, LowerCasedFileName) {
  auto sim = std::make_shared<sim::SimDesktop>();
  auto previous = set_desktop(sim);
  sim->add_app(1, "/Applications/Google Chrome.app/Contents/MacOS/Google Chrome");
  sim->add_app(2, "ÉCRAN");
  sim->add_app(3, "/x/Bad\xff");
  EXPECT_EQ(process_name(1), "google chrome");
  EXPECT_EQ(process_name(2), "écran");
  EXPECT_EQ(process_name(3), "bad\uFFFD");
  EXPECT_EQ(frontmost_pid(), std::nullopt);
  EXPECT_EQ(foreground_process_name(), std::nullopt);
  set_desktop(previous);
}

}  // namespace
}  // namespace zentar::inject
