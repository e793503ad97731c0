#pragma once
// The stand-in framework desktop and the stand-in accessibility desktop side
// by side: monitors and windows on one, a text editor with the focus on the
// other, plus a hand-stepped wait for the tray's, bubble's and review's
// polling threads.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "zentar/desktop/dictation/bubble.hpp"
#include "zentar/framework/app.hpp"
#include "zentar/framework/sim.hpp"
#include "zentar/inject/sim.hpp"

namespace zentar::desktop::fixture {

namespace zf = framework;
using namespace std::chrono_literals;

// A monitor from its logical rectangle and work area at a scale.
inline zf::Monitor monitor(double x, double y, double w, double h, double wx, double wy, double ww, double wh,
                           double scale = 1.0) {
  auto px = [scale](double v) { return static_cast<std::int32_t>(v * scale); };
  auto sz = [scale](double v) { return static_cast<std::uint32_t>(v * scale); };
  return zf::Monitor{"m", {px(x), px(y)}, {sz(w), sz(h)}, {{px(wx), px(wy)}, {sz(ww), sz(wh)}}, scale};
}

// A 1440 × 900 monitor with a 25-point menu bar, and a 1920 × 1080 one at
// scale 2 to its right.
inline zf::Monitor LEFT = monitor(0, 0, 1440, 900, 0, 25, 1440, 875);
inline zf::Monitor RIGHT = monitor(1440, 0, 1920, 1080, 1440, 25, 1920, 1055, 2.0);

// Each call of the wait blocks until the test releases it.
class Stepper {
 public:
  bubble::Wait wait() {
    return [this](std::chrono::milliseconds d) {
      std::unique_lock lock(mutex_);
      last_ = d;
      ++arrived_;
      cv_.notify_all();
      cv_.wait_for(lock, 20s, [&] { return released_ >= arrived_; });
    };
  }
  // True once the thread has reached its n-th wait.
  bool reached(int n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 20s, [&] { return arrived_ >= n; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    ++released_;
    cv_.notify_all();
  }
  int arrived() {
    std::lock_guard lock(mutex_);
    return arrived_;
  }
  std::chrono::milliseconds last() {
    std::lock_guard lock(mutex_);
    return last_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int arrived_ = 0;
  int released_ = 0;
  std::chrono::milliseconds last_{0};
};

class OverlayTest : public ::testing::Test {
 protected:
  static constexpr std::int32_t EDITOR = 100;

  void SetUp() override {
    desktop->set_monitors({LEFT, RIGHT}, 0);
    ax = std::make_shared<inject::sim::SimDesktop>();
    previous = inject::set_desktop(ax);
    ax->add_app(EDITOR, "/Applications/TextEdit.app/Contents/MacOS/TextEdit");
    editor = ax->add_window(EDITOR, inject::ScreenRect{50, 60, 800, 600});
  }
  void TearDown() override { inject::set_desktop(previous); }

  // A focused text field holding `text` with the caret at its end.
  inject::Element focus_field(std::u16string text, double x = 100, double y = 200) {
    inject::sim::TextField f;
    f.value = std::move(text);
    f.x = x;
    f.y = y;
    const auto field = ax->add_field(editor, f);
    ax->focus(EDITOR, editor, field);
    return field;
  }

  zf::WindowState state(std::string_view label) { return *desktop->window(label); }

  // Built hidden, transparent and click-through, never taking the focus.
  void expect_passive_window(std::string_view label) {
    const auto s = state(label);
    EXPECT_EQ(s.layout.page, "index.html");
    EXPECT_EQ(s.layout.title, "Quenlar");
    EXPECT_FALSE(s.visible);
    EXPECT_TRUE(s.layout.transparent);
    EXPECT_FALSE(s.layout.decorations);
    EXPECT_TRUE(s.layout.always_on_top);
    EXPECT_FALSE(s.layout.focused);
    EXPECT_FALSE(s.layout.focusable);
    EXPECT_FALSE(s.layout.resizable);
    EXPECT_FALSE(s.layout.shadow);
    EXPECT_TRUE(s.ignore_cursor_events);
  }

  std::shared_ptr<zf::sim::Desktop> desktop = std::make_shared<zf::sim::Desktop>();
  zf::App app{zf::AppConfig{"com.quenlar.test", "Quenlar", "1.0.0", {}}, desktop};
  std::shared_ptr<inject::sim::SimDesktop> ax;
  std::shared_ptr<inject::Desktop> previous;
  inject::Element editor;
};

}  // namespace zentar::desktop::fixture
