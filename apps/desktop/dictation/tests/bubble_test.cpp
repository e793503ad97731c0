/*
 * Tests the dictation bubble overlay: a hidden, passive, click-through window of 420 by 76, how
 * creation errors are returned, which monitor's work area holds a point, where the bubble goes
 * next to the caret or on the focused window's monitor, and the follow thread that places the
 * bubble and keeps it near the caret. The Bubble fixture builds on OverlayTest and reads the
 * simulated desktop's window state and its log of operations. The follow tests drive the thread
 * with a Stepper: each pause of the follower is a step the test must release, so placement can be
 * checked between passes. Setting the shared stop flag before the last release lets the thread
 * end.
 */
#include "zentar/desktop/dictation/bubble.hpp"

#include "overlay_fixture.hpp"

namespace zentar::desktop::fixture {
namespace {

using bubble::Area;
using bubble::Point;

struct Bubble : OverlayTest {
  void create() { ASSERT_TRUE(bubble::create(app)); }
  zf::PhysicalPosition position() { return state("bubble").position; }
  // Counts the "set_position:bubble" operations in the simulated desktop's log, so a test can tell
  // a real move from a pass that left the bubble where it was.
  std::size_t moves() {
    std::size_t n = 0;
    for (const auto& op : desktop->operations()) n += op == "set_position:bubble";
    return n;
  }
};

TEST_F(Bubble, WindowIsHiddenTransparentClickThroughAndNeverFocused) {
  create();
  expect_passive_window("bubble");
  // The placement numbers below rely on this 420 by 76 size: 8 of margin, and 1440 - 428 at the
  // right edge, where 428 is 420 + 8.
  EXPECT_EQ(state("bubble").layout.inner_size, (zf::LogicalSize{420, 76}));

  bubble::show_passive(*app.window("bubble"));
  EXPECT_TRUE(state("bubble").visible);
  EXPECT_TRUE(state("bubble").passive);
  EXPECT_FALSE(state("bubble").focused);
  bubble::hide(app);
  EXPECT_FALSE(state("bubble").visible);
}

TEST_F(Bubble, CreationErrorsAreReturned) {
  // When the click-through call fails, create returns false even though the window itself was
  // made. The second app shows that a failed window creation is also returned, and that hide does
  // nothing when there is no window.
  desktop->fail("set_ignore_cursor_events", "bubble");
  EXPECT_FALSE(bubble::create(app));
  zf::App other{zf::AppConfig{"x", "x", "1", {}}, desktop};
  desktop->fail("create_window");
  EXPECT_FALSE(bubble::create(other));
  bubble::hide(other);  // no window: nothing happens
}

TEST_F(Bubble, MonitorOfAPoint) {
  // A monitor at negative x, left of the origin, whose work area is given by the last four
  // numbers.
  const zf::Monitor LEFT_OF_ORIGIN = monitor(-1440, 0, 1440, 900, -1440, 0, 1440, 860);
  struct Case {
    std::vector<zf::Monitor> monitors;
    std::optional<std::size_t> primary;
    double x, y;
    std::optional<Area> work;
  };
  const Area left{0, 25, 1440, 875}, right{1440, 25, 1920, 1055}, west{-1440, 0, 1440, 860};
  // Each case gives the monitor list, the primary index, a point and the expected work area. A
  // point off every monitor falls back to the primary, and with no primary or no monitors there is
  // no answer.
  const std::vector<Case> cases = {
      {{LEFT, RIGHT}, 0, 100, 200, left},
      {{LEFT, RIGHT}, 0, 0, 0, left},           // top-left corner is inside
      {{LEFT, RIGHT}, 0, 1439.5, 10, left},
      {{LEFT, RIGHT}, 0, 1440, 10, right},      // the right edge belongs to the next monitor
      {{LEFT, RIGHT}, 0, 2000, 1079, right},    // scale 2: logical rectangle
      {{LEFT, RIGHT}, 0, 100, 900, left},       // below everything: primary
      {{LEFT, RIGHT}, 1, -5, -5, right},        // off every monitor: primary
      {{LEFT, RIGHT}, std::nullopt, -5, -5, std::nullopt},
      {{LEFT_OF_ORIGIN, LEFT}, 1, -0.5, 5, west},
      {{}, std::nullopt, 0, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    desktop->set_monitors(c.monitors, c.primary);
    EXPECT_EQ(bubble::monitor_at(app, c.x, c.y), c.work) << c.x << "," << c.y;
  }
  desktop->set_monitors({LEFT, RIGHT}, 0);
  // When the monitor query fails, monitor_at returns nothing, even for a point inside LEFT.
  desktop->fail_monitors(true);
  EXPECT_EQ(bubble::monitor_at(app, 100, 200), std::nullopt);
}

TEST_F(Bubble, TargetUnderTheCaret) {
  const zf::Monitor WEST = monitor(-1440, 0, 1440, 900, -1440, 0, 1440, 900);
  desktop->set_monitors({LEFT, RIGHT, WEST}, 0);
  struct Case {
    inject::ScreenRect caret;
    Point at;
  };
  // In the first case x = 100 - 24 = 76 and y = 200 + 20 + 8 = 228. If the bubble would end past
  // the work area's bottom, it goes above the caret at y - 76 - 8, so 880 - 84 = 796. Rounding:
  // 76.5 becomes 77, and -1024.5 on WEST becomes -1025.
  const std::vector<Case> cases = {
      {{100, 200, 1, 20}, {76, 228}},      // 24 left of the caret, 8 under its line
      {{100, 880, 1, 10}, {76, 796}},      // 10 from the bottom: above the line, y - 84
      {{100, 30, 1, 850}, {76, 25}},       // neither fits: not above the work area
      {{5, 200, 1, 20}, {8, 228}},         // clamped to the left margin
      {{1430, 200, 1, 20}, {1012, 228}},   // clamped to 1440 - 428
      {{100.5, 200, 1, 20}, {77, 228}},    // halves away from zero
      {{-1000.5, 200, 1, 20}, {-1025, 228}},
      {{1500, 500, 1, 20}, {1476, 528}},   // on the right monitor
  };
  for (const auto& c : cases)
    EXPECT_EQ(bubble::target(app, c.caret), c.at) << c.caret.x << "," << c.caret.y;
  // If the monitors can't be read there is no target, even with a caret.
  desktop->fail_monitors(true);
  EXPECT_EQ(bubble::target(app, inject::ScreenRect{100, 200, 1, 20}), std::nullopt);
}

TEST_F(Bubble, TargetWithoutCaretCentresOnTheFocusedWindowsMonitor) {
  struct Case {
    std::optional<inject::ScreenRect> frame;
    Point at;
  };
  // With no caret the bubble is centred on the work area of the focused window's monitor. For
  // LEFT, x = (1440 - 420) / 2 = 510 and y = 25 + 875 - 48 - 76 = 776. For the second monitor, x =
  // 1440 + (1920 - 420) / 2 = 2190 and y = 1080 - 124 = 956.
  const std::vector<Case> cases = {
      {inject::ScreenRect{50, 60, 800, 600}, {510, 776}},      // centred, bottom 48 above the work area's
      {inject::ScreenRect{1600, 100, 800, 600}, {2190, 956}},  // second monitor
      {std::nullopt, {510, 776}},                              // no window: the monitor of (0, 0)
  };
  for (const auto& c : cases) {
    // A window is added only when the case has a frame. With no window, focus leaves the target to
    // the monitor of (0, 0).
    auto window = c.frame ? std::optional(ax->add_window(EDITOR, *c.frame)) : std::nullopt;
    ax->focus(EDITOR, window, std::nullopt);
    EXPECT_EQ(bubble::target(app, std::nullopt), c.at);
  }
}

TEST_F(Bubble, FollowPlacesShowsAndMovesOnlyPastTwoPoints) {
  create();
  focus_field(u"abcd");  // caret (132, 200, 1, 16)
  auto stop = std::make_shared<std::atomic<bool>>(false);
  Stepper step;
  // follow runs on its own thread. step.wait() gives it the pause it calls between passes, and
  // reached(n) blocks until the follower has paused n times.
  std::thread follower = bubble::follow(app, stop, step.wait());
  ASSERT_TRUE(step.reached(1));
  EXPECT_EQ(step.last(), 300ms);
  // First placement: x = 132 - 24 = 108 and y = 200 + 16 + 8 = 224. The bubble is shown passively
  // and moved exactly once.
  EXPECT_EQ(position(), (zf::PhysicalPosition{108, 224}));
  EXPECT_TRUE(state("bubble").visible);
  EXPECT_TRUE(state("bubble").passive);
  EXPECT_EQ(moves(), 1u);

  struct Pass {
    std::optional<double> field_x;  // a field focused with its caret moved; none: no caret
    zf::PhysicalPosition at;
    std::size_t moves;
  };
  // The bubble moves only when the new target is more than two points from where it stands. So the
  // 3-point pass moves it, and the last pass moves it again, 3 points back.
  const std::vector<Pass> passes = {
      {102, {108, 224}, 1},  // 2 points: a typed character, no jitter
      {103, {111, 224}, 2},  // 3 points: moves
      {std::nullopt, {111, 224}, 2},  // caret lost (desktop clicked): stays
      {103, {111, 224}, 2},
      {100, {108, 224}, 3},
  };
  int n = 1;
  for (const auto& p : passes) {
    if (p.field_x)
      focus_field(u"abcd", *p.field_x);
    else
      ax->focus_element(std::nullopt);
    step.release();
    ASSERT_TRUE(step.reached(++n));
    EXPECT_EQ(position(), p.at) << "pass " << n;
    EXPECT_EQ(moves(), p.moves) << "pass " << n;
  }
  // The stop flag is set before the final release, so the follower sees it on waking and returns
  // without another pause. That makes arrived equal to the passes counted.
  stop->store(true);
  step.release();
  follower.join();
  EXPECT_EQ(step.arrived(), n);
}

TEST_F(Bubble, FollowWithoutCaretOrMonitorsStillShowsAndPlacesLater) {
  create();
  // With the monitor query failing, no target exists, so the first pass shows the bubble without
  // moving it.
  desktop->fail_monitors(true);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  Stepper step;
  std::thread follower = bubble::follow(app, stop, step.wait());
  ASSERT_TRUE(step.reached(1));
  EXPECT_TRUE(state("bubble").visible);
  EXPECT_EQ(moves(), 0u);
  desktop->fail_monitors(false);
  // Not placed yet: without a caret the focused window's monitor is used.
  step.release();
  ASSERT_TRUE(step.reached(2));
  EXPECT_EQ(position(), (zf::PhysicalPosition{510, 776}));
  stop->store(true);
  step.release();
  follower.join();
}

TEST_F(Bubble, FollowEndsAtOnceWithoutWindowOrWhenAlreadyStopped) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  Stepper step;
  // Without a "bubble" window, follow returns at once; with stop already set, it returns before
  // showing anything. An arrived count of 0 shows that neither call paused.
  bubble::follow(app, stop, step.wait()).join();  // no window "bubble"
  create();
  stop->store(true);
  bubble::follow(app, stop, step.wait()).join();
  EXPECT_EQ(step.arrived(), 0);
  EXPECT_FALSE(state("bubble").visible);
}

}  // namespace
}  // namespace zentar::desktop::fixture
