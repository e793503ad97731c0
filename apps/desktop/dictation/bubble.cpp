/*
 * Places a small passive "bubble" window near the text caret and keeps it there while dictation
 * runs. `target` turns a caret rectangle into a window position inside the work area of the
 * monitor under the caret. With no caret, it falls back to the bottom centre of the monitor under
 * the foreground window. `follow` starts a thread that shows the window, then re-places it every
 * `FOLLOW_EVERY` until the shared stop flag is set. The caller owns that thread and must join or
 * detach it.
 */
#include "zentar/desktop/dictation/bubble.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "monitors.hpp"
#include "zentar/inject/access.hpp"

namespace zentar::desktop::bubble {

namespace {

constexpr double MARGIN = 8;
constexpr double CARET_LEFT = 24;
constexpr double ABOVE_BOTTOM = 48;

// Nearest integer, halves away from zero.
std::int32_t round_point(double v) { return static_cast<std::int32_t>(std::lround(v)); }

}  // namespace

void sleep_for(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

std::expected<void, std::string> create(framework::App& app) {
  return monitors::create_passive_window(app, "bubble", framework::LogicalSize{WIDTH, HEIGHT});
}

// Whatever show_passive or hide_passive report is discarded.
void set_passive(const framework::Window& window, bool show) {
  // The framework hands these to the thread that owns the platform window.
  if (show)
    (void)window.show_passive();
  else
    (void)window.hide_passive();
}

void show_passive(const framework::Window& window) { set_passive(window, true); }
void hide_passive(const framework::Window& window) { set_passive(window, false); }

// Does nothing when no "bubble" window has been created.
void hide(const framework::App& app) {
  if (auto w = app.window("bubble")) hide_passive(*w);
}

std::optional<Area> monitor_at(const framework::App& app, double x, double y) {
  auto m = monitors::at(app, x, y, false);
  if (!m) return std::nullopt;
  return m->work;
}

std::optional<Point> target(const framework::App& app, const std::optional<inject::ScreenRect>& caret) {
  if (caret) {
    const auto& c = *caret;
    // The monitor is picked at the caret's vertical middle, so a caret lying on a monitor seam
    // goes to the monitor holding most of its line.
    auto m = monitor_at(app, c.x, c.y + c.height / 2);
    if (!m) return std::nullopt;
    const double lo = m->x + MARGIN;
    // The max keeps hi at least lo on a monitor narrower than WIDTH plus two margins, as
    // std::clamp requires lo not to exceed hi.
    const double hi = std::max(m->x + m->width - WIDTH - MARGIN, lo);
    // Example: with a work area starting at x=0 and a caret at x=10, x starts at 10-24=-14 and
    // clamps up to lo=8.
    const double x = std::clamp(c.x - CARET_LEFT, lo, hi);
    const double below = c.y + c.height + MARGIN;
    // The bubble goes below the caret when its whole height fits above the work area's bottom;
    // otherwise it goes above the caret, but never above the work area's top.
    const double y = below + HEIGHT <= m->y + m->height ? below : std::max(c.y - MARGIN - HEIGHT, m->y);
    return Point{round_point(x), round_point(y)};
  }
  // With no foreground window frame the point stays (0,0), so the monitor found there is used.
  double px = 0;
  double py = 0;
  if (auto frame = inject::foreground_window_rect()) {
    px = frame->x + frame->width / 2;
    py = frame->y + frame->height / 2;
  }
  auto m = monitor_at(app, px, py);
  if (!m) return std::nullopt;
  return Point{round_point(m->x + (m->width - WIDTH) / 2), round_point(m->y + m->height - HEIGHT - ABOVE_BOTTOM)};
}

namespace {

void follow_loop(const framework::App& app, const std::atomic<bool>& stop, const Wait& wait) {
  auto window = app.window("bubble");
  if (!window) return;
  if (stop.load(std::memory_order_acquire)) return;
  bool placed = false;
  // Only read once placed is true.
  Point last;
  auto move_to = [&](Point p) {
    (void)window->set_position(framework::LogicalPosition{static_cast<double>(p.x), static_cast<double>(p.y)});
    placed = true;
    last = p;
  };
  // Positioned before it is shown, so it does not first appear at a stale spot.
  if (auto t = target(app, inject::CaretTracker::caret())) move_to(*t);
  show_passive(*window);
  for (;;) {
    wait(FOLLOW_EVERY);
    if (stop.load(std::memory_order_acquire)) return;
    const auto caret = inject::CaretTracker::caret();
    // Before the first placement, a missing caret still falls through to the foreground-window
    // placement.
    if (placed && !caret) continue;  // the user clicked away: stay put
    const auto t = target(app, caret);
    if (!t) continue;
    // A typed character moves the caret a little; do not jitter.
    if (placed && std::abs(t->x - last.x) <= 2 && std::abs(t->y - last.y) <= 2) continue;
    move_to(*t);
  }
}

}  // namespace

std::thread follow(const framework::App& app, std::shared_ptr<std::atomic<bool>> stop) {
  return follow(app, std::move(stop), sleep_for);
}

std::thread follow(const framework::App& app, std::shared_ptr<std::atomic<bool>> stop, Wait wait) {
  // An empty Wait falls back to a real sleep.
  if (!wait) wait = sleep_for;
  // The thread holds its own copy of the stop pointer, so the flag stays alive however long the
  // loop runs.
  return std::thread([app, stop = std::move(stop), wait = std::move(wait)] { follow_loop(app, *stop, wait); });
}

}  // namespace zentar::desktop::bubble
