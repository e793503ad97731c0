#pragma once
// A stand-in desktop with a text editor in front: one window, one text field
// holding the focus.
#include <gtest/gtest.h>

#include <memory>

#include "zentar/inject/sim.hpp"

namespace zentar::inject::fixture {

class DesktopTest : public ::testing::Test {
 protected:
  static constexpr std::int32_t EDITOR = 100;

  void SetUp() override {
    sim = std::make_shared<inject::sim::SimDesktop>();
    previous = set_desktop(sim);
    app = sim->add_app(EDITOR, "/Applications/TextEdit.app/Contents/MacOS/TextEdit");
    window = sim->add_window(EDITOR, ScreenRect{50, 60, 800, 600});
    field = sim->add_field(window, inject::sim::TextField{});
    sim->focus(EDITOR, window, field);
  }
  void TearDown() override { set_desktop(previous); }

  std::shared_ptr<inject::sim::SimDesktop> sim;
  std::shared_ptr<Desktop> previous;
  Element app, window, field;
};

}  // namespace zentar::inject::fixture
