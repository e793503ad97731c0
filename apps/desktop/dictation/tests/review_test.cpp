/*
 * Checks the review overlay on two simulated desktops at once: the framework's monitors and
 * windows, and an accessibility desktop whose focused text field lays out the glyphs the review
 * locates. Each test starts a review and lets its thread reach a numbered wait through a Stepper.
 * It then reads what the thread emitted through the app listener, and the window state the
 * simulated desktop keeps. Releasing a wait lets the thread make another pass; closing or
 * replacing the review and releasing once more lets it end, which ended() sees when the token
 * captured in its options expires.
 */
#include "zentar/desktop/dictation/review.hpp"

#include <future>
#include <thread>

#include "overlay_fixture.hpp"

namespace zentar::desktop::fixture {
namespace {

using base::json::Json;
using text::TermHit;
using text::TermKind;

// A 1920 × 1080 monitor at scale 1 to the right of the left one.
const zf::Monitor SECOND = monitor(1440, 0, 1920, 1080, 1440, 25, 1920, 1055);
const zf::Monitor WEST = monitor(-1440, -200, 1440, 900, -1440, -200, 1440, 900);

// Must match TEXT character for character, since the hit offsets index both; the 51 passed to
// review::start is the length of either.
const std::u16string TEXT16 = u"Toma paracetamol y luego paracetamol con ibuprofeno";
const std::string TEXT = "Toma paracetamol y luego paracetamol con ibuprofeno";

// Offsets are end-exclusive character indices: 16 − 5 = 11, the length of "paracetamol", which at
// 8-point glyphs gives the 88-point box width the tests expect.
std::vector<TermHit> hits() {
  return {
      {"paracetamol", {"paroxetina"}, 5, 16, TermKind::medicamento},
      {"paracetamol", {"paroxetina"}, 25, 36, TermKind::medicamento},
      {"metformina", {}, 40, 50, TermKind::medicamento},  // not on the screen
  };
}

struct Review : OverlayTest {
  void SetUp() override {
    OverlayTest::SetUp();
    desktop->set_monitors({LEFT, SECOND}, 0);
    // The review emits from its own thread, so the listener appends under the mutex that taken()
    // also locks.
    listener = app.listen([this](const zf::Emitted& e) {
      std::lock_guard lock(mutex);
      events.push_back(e);
    });
  }
  void TearDown() override {
    app.unlisten(listener);
    OverlayTest::TearDown();
  }
  void create() {
    ASSERT_TRUE(review::create_window(app));
    // The bubble window exists so tests can check that a review leaves it hidden.
    ASSERT_TRUE(bubble::create(app));
  }
  // Options whose wait is stepped by `step` and whose end `ended` observes.
  review::Options stepped(Stepper& step) {
    // The token lives only inside the wait lambda, so it expires once every copy of these options,
    // including the one the review thread holds, is destroyed; alive keeps only a weak reference
    // to notice that.
    auto token = std::make_shared<int>(0);
    alive.push_back(token);
    return review::Options{nullptr, 0, [w = step.wait(), token](std::chrono::milliseconds d) { w(d); }};
  }
  // True once every review thread started with `stepped` has ended.
  bool ended() {
    // One deadline covers all tokens together, so the whole check gives up after 20 seconds rather
    // than 20 per review.
    const auto limit = std::chrono::steady_clock::now() + 20s;
    for (auto& a : alive) {
      while (!a.expired()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(1ms);
      }
    }
    return true;
  }
  std::vector<zf::Emitted> taken() {
    std::lock_guard lock(mutex);
    return std::exchange(events, {});
  }
  std::size_t ops(std::string_view op) {
    std::size_t n = 0;
    for (const auto& o : desktop->operations()) n += o == op;
    return n;
  }

  std::mutex mutex;
  std::vector<zf::Emitted> events;
  zf::ListenerId listener = 0;
  std::vector<std::weak_ptr<int>> alive;
};

Json box(double x, double y, double w, double h) {
  Json j;
  j["x"] = x;
  j["y"] = y;
  j["width"] = w;
  j["height"] = h;
  return j;
}

Json item(std::string_view term, Json confusable, int start, int end, Json boxes) {
  Json j;
  j["kind"] = "medicamento";
  j["text"] = term;
  j["confusable"] = std::move(confusable);
  j["startChar"] = start;
  j["endChar"] = end;
  j["boxes"] = std::move(boxes);
  return j;
}

Json expected_event(Json first_boxes, Json second_boxes) {
  Json j;
  j["text"] = TEXT;
  j["items"] = Json::array({item("paracetamol", Json::array({"paroxetina"}), 5, 16, std::move(first_boxes)),
                            item("paracetamol", Json::array({"paroxetina"}), 25, 36, std::move(second_boxes)),
                            item("metformina", Json::array(), 40, 50, Json::array())});
  return j;
}

TEST_F(Review, WindowIsHiddenTransparentAndClickThrough) {
  ASSERT_TRUE(review::create_window(app));
  expect_passive_window("review");
  zf::App other{zf::AppConfig{"x", "x", "1", {}}, desktop};
  // The failure is armed after the first window exists, so only the second app, on the same
  // desktop, gets an error from create_window.
  desktop->fail("set_ignore_cursor_events", "review");
  EXPECT_FALSE(review::create_window(other));
}

TEST_F(Review, PlacementCoversTheMonitorOfTheAnchorsCentre) {
  const zf::Monitor RIGHT2 = monitor(1440, 0, 1920, 1080, 1440, 25, 1920, 1055, 2.0);
  EXPECT_EQ(review::place_overlay(app, std::nullopt), std::nullopt);  // no window yet
  ASSERT_TRUE(review::create_window(app));
  struct Case {
    std::vector<zf::Monitor> monitors;
    std::optional<inject::ScreenRect> anchor;
    std::optional<review::Origin> origin;
  };
  // The anchor's centre picks the monitor. {1420, 300, 40, 16} has centre x 1440, inside SECOND,
  // while 1419 gives 1439, still on LEFT. {100, 892, 40, 16} has centre y 900, outside LEFT's 0 to
  // 900, so placement falls back to the primary. With RIGHT2 at scale 2, the centre 2020, 1008 is
  // compared in points, and the origin is also given in points.
  const std::vector<Case> cases = {
      {{LEFT, SECOND}, inject::ScreenRect{100, 200, 40, 16}, review::Origin{0, 0}},
      {{LEFT, SECOND}, inject::ScreenRect{1500, 300, 40, 16}, review::Origin{1440, 0}},
      {{LEFT, SECOND}, inject::ScreenRect{1420, 300, 40, 16}, review::Origin{1440, 0}},  // centre on the left edge
      {{LEFT, SECOND}, inject::ScreenRect{1419, 300, 40, 16}, review::Origin{0, 0}},
      {{LEFT, SECOND}, inject::ScreenRect{100, 892, 40, 16}, review::Origin{0, 0}},  // bottom edge: primary
      {{LEFT, SECOND}, std::nullopt, review::Origin{0, 0}},
      {{LEFT, RIGHT2}, inject::ScreenRect{2000, 1000, 40, 16}, review::Origin{1440, 0}},  // points, not pixels
      {{LEFT, WEST}, inject::ScreenRect{-100, -150, 40, 16}, review::Origin{-1440, -200}},
  };
  for (const auto& c : cases) {
    desktop->set_monitors(c.monitors, 0);
    EXPECT_EQ(review::place_overlay(app, c.anchor), c.origin) << (c.anchor ? c.anchor->x : -1);
  }
  desktop->set_monitors({LEFT, SECOND}, 0);
  ASSERT_TRUE(review::place_overlay(app, inject::ScreenRect{1500, 300, 40, 16}));
  // The window covers the whole monitor, menu bar included, not just its work area; at scale 1 the
  // physical values equal the points.
  EXPECT_EQ(state("review").position, (zf::PhysicalPosition{1440, 0}));
  EXPECT_EQ(state("review").inner_size, (zf::PhysicalSize{1920, 1080}));
  EXPECT_TRUE(state("review").visible);
  EXPECT_TRUE(state("review").passive);
  EXPECT_FALSE(state("review").focused);
  desktop->fail_monitors(true);
  EXPECT_EQ(review::place_overlay(app, std::nullopt), std::nullopt);
}

TEST_F(Review, BoxesRelativeToTheCoveredMonitorReachOnlyTheReviewWindow) {
  create();
  focus_field(TEXT16, 1500, 300);  // on the second monitor, glyphs 8 × 16
  Stepper step;
  auto handle = review::start(app, TEXT, hits(), 51, stepped(step));
  ASSERT_TRUE(step.reached(1));
  EXPECT_EQ(step.last(), 400ms);
  // The field starts at x 1500, so character 5 begins at 1500 + 5 × 8 = 1540; minus SECOND's
  // origin 1440 that gives 100. Character 25 gives 1700 − 1440 = 260, and both boxes are 11 × 8 =
  // 88 wide.
  const Json first = expected_event(Json::array({box(100, 300, 88, 16)}), Json::array({box(260, 300, 88, 16)}));
  auto seen = taken();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "review");
  EXPECT_EQ(seen[0].name, "review");
  EXPECT_EQ(seen[0].payload, first);
  EXPECT_EQ(seen[0].payload.dump(), first.dump());  // keys in their order
  EXPECT_EQ(state("review").position, (zf::PhysicalPosition{1440, 0}));
  EXPECT_TRUE(state("review").passive);
  EXPECT_FALSE(state("bubble").visible);

  step.release();
  ASSERT_TRUE(step.reached(2));
  seen = taken();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].payload, first);
  // The second pass sends the same boxes again but does not move the window a second time.
  EXPECT_EQ(ops("set_position:review"), 1u);  // placed once per review

  // Closing only asks the thread to stop; it ends after the next release.
  handle.request_close();
  step.release();
  EXPECT_TRUE(ended());
  EXPECT_TRUE(taken().empty());  // the dismissal, not the thread, clears the overlay
}

TEST_F(Review, WithoutLocatorItemsHaveNoBoxesOnTheFocusedWindowsMonitor) {
  create();
  const auto far = ax->add_window(EDITOR, inject::ScreenRect{1600, 100, 800, 600});
  inject::sim::TextField plain;
  // With none of these text attributes exposed, the field's glyphs cannot be located, so every
  // item goes out without boxes.
  plain.text = false;
  plain.value_attribute = false;
  plain.string_for_range = false;
  ax->focus(EDITOR, far, ax->add_field(far, plain));
  Stepper step;
  auto handle = review::start(app, TEXT, hits(), 51, stepped(step));
  ASSERT_TRUE(step.reached(1));
  const auto seen = taken();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].payload, expected_event(Json::array(), Json::array()));
  EXPECT_EQ(state("review").position, (zf::PhysicalPosition{1440, 0}));
  handle = review::Review();  // dropping the handle closes the review
  step.release();
  EXPECT_TRUE(ended());
}

TEST_F(Review, WithoutMonitorsBoxesStayInScreenPointsUntilPlaced) {
  create();
  focus_field(TEXT16, 1500, 300);
  desktop->fail_monitors(true);
  Stepper step;
  auto handle = review::start(app, TEXT, hits(), 51, stepped(step));
  ASSERT_TRUE(step.reached(1));
  auto seen = taken();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].payload, expected_event(Json::array({box(1540, 300, 88, 16)}), Json::array({box(1700, 300, 88, 16)})));
  EXPECT_FALSE(state("review").visible);
  desktop->fail_monitors(false);
  step.release();
  ASSERT_TRUE(step.reached(2));
  seen = taken();
  ASSERT_EQ(seen.size(), 1u);
  // Once monitors answer again, the next pass places the window on SECOND and shifts both boxes by
  // its origin: 1540 − 1440 = 100 and 1700 − 1440 = 260.
  EXPECT_EQ(seen[0].payload, expected_event(Json::array({box(100, 300, 88, 16)}), Json::array({box(260, 300, 88, 16)})));
  EXPECT_TRUE(state("review").visible);
  handle.request_close();
  step.release();
  EXPECT_TRUE(ended());
}

TEST_F(Review, AReviewReplacedInTheSlotEnds) {
  create();
  focus_field(TEXT16, 1500, 300);
  review::Slot slot;
  Stepper old_step, new_step;
  slot.put(review::start(app, TEXT, hits(), 51, stepped(old_step)));
  ASSERT_TRUE(old_step.reached(1));
  // Copied now because the next stepped call appends the new review's token.
  const auto old_alive = alive.back();
  slot.put(review::start(app, TEXT, hits(), 51, stepped(new_step)));
  ASSERT_TRUE(new_step.reached(1));
  old_step.release();
  const auto limit = std::chrono::steady_clock::now() + 20s;
  while (!old_alive.expired() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(old_alive.expired());
  // The replaced thread ended after its first release without reaching a second wait.
  EXPECT_EQ(old_step.arrived(), 1);
  new_step.release();  // the new one still runs
  ASSERT_TRUE(new_step.reached(2));

  // take hands the review back and leaves the slot empty, so closing it falls to the caller.
  auto taken_review = slot.take();
  ASSERT_TRUE(taken_review);
  EXPECT_TRUE(slot.empty());
  taken_review->request_close();
  new_step.release();
  EXPECT_TRUE(ended());
}

TEST_F(Review, ADismissalWhileTheWindowIsPlacedLeavesItHidden) {
  create();
  focus_field(TEXT16, 1500, 300);
  Stepper step;
  std::optional<review::Review> shown;
  std::promise<void> stored;
  // Escape comes after the window is moved and before it is shown: the
  // dismissal closes the review and hides a window that is not shown yet.
  desktop->after_operation("set_position", "review", [&, ready = stored.get_future().share()] {
    // The hook can run before review::start returns, so it blocks until shown has been assigned.
    ready.wait();
    shown->request_close();
    bubble::hide_passive(*app.window("review"));
  });
  shown = review::start(app, TEXT, hits(), 51, stepped(step));
  stored.set_value();
  EXPECT_TRUE(ended());
  // The close came before the first pass finished, so the thread ended without ever waiting.
  EXPECT_EQ(step.arrived(), 0);
  EXPECT_FALSE(state("review").visible);
}

TEST_F(Review, NoTextOfAnAccountThatChanged) {
  create();
  focus_field(TEXT16, 1500, 300);
  std::atomic<std::uint64_t> epoch{7};

  // Changed before the first pass: nothing is shown or sent.
  Stepper before;
  auto options = stepped(before);
  options.account_epoch = &epoch;
  options.epoch = 6;
  auto first = review::start(app, TEXT, hits(), 51, std::move(options));
  EXPECT_TRUE(ended());
  EXPECT_EQ(before.arrived(), 0);
  EXPECT_TRUE(taken().empty());
  EXPECT_FALSE(state("review").visible);

  // Changed while shown, with no dismissal reaching this review: it clears
  // the overlay itself.
  Stepper during;
  options = stepped(during);
  options.account_epoch = &epoch;
  options.epoch = 7;
  auto second = review::start(app, TEXT, hits(), 51, std::move(options));
  ASSERT_TRUE(during.reached(1));
  EXPECT_EQ(taken().size(), 1u);
  EXPECT_TRUE(state("review").visible);
  // Changed while the thread is parked in its first wait; the release lets it see the new value.
  epoch.store(8);
  during.release();
  EXPECT_TRUE(ended());
  const auto seen = taken();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "review");
  // An empty text with no items is the payload that clears the overlay.
  EXPECT_EQ(seen[0].payload, Json::parse(R"({"text": "", "items": []})"));
  EXPECT_FALSE(state("review").visible);
}

}  // namespace
}  // namespace zentar::desktop::fixture
