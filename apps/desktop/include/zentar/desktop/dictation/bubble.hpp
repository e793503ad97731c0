#pragma once
// The floating bubble: a small transparent, click-through window that sits
// under the text caret while the user dictates, never taking the focus.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "zentar/framework/app.hpp"
#include "zentar/inject/geometry.hpp"

namespace zentar::desktop::bubble {

inline constexpr double WIDTH = 420;
inline constexpr double HEIGHT = 76;
inline constexpr std::chrono::milliseconds FOLLOW_EVERY{300};

// A top-left corner in logical points.
struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Point&) const = default;
};

// A rectangle in logical points.
using Area = inject::ScreenRect;

// A pause of the given length; tests step it by hand.
using Wait = std::function<void(std::chrono::milliseconds)>;
// The default: sleeps.
void sleep_for(std::chrono::milliseconds duration);

// Builds the window "bubble" (hidden) and makes it ignore the mouse.
std::expected<void, std::string> create(framework::App& app);
// Shows a window above everything, on every workspace, without activating
// the application; hides it likewise. Failures are ignored.
void set_passive(const framework::Window& window, bool show);
void show_passive(const framework::Window& window);
void hide_passive(const framework::Window& window);
// Hides the window "bubble"; nothing when it does not exist.
void hide(const framework::App& app);

// Shows the bubble and keeps it by the caret every 300 ms until `stop` is set.
// The caller joins the thread.
std::thread follow(const framework::App& app, std::shared_ptr<std::atomic<bool>> stop);
std::thread follow(const framework::App& app, std::shared_ptr<std::atomic<bool>> stop, Wait wait);

// Where the bubble's top-left corner goes for a caret (or, without one, for
// the focused window).
std::optional<Point> target(const framework::App& app, const std::optional<inject::ScreenRect>& caret);
// The work area, in logical points, of the monitor holding the point, else
// of the primary monitor.
std::optional<Area> monitor_at(const framework::App& app, double x, double y);

}  // namespace zentar::desktop::bubble
