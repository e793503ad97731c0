// The desktop writer on the stand-in desktop: actions typed into the anchored
// field, an erase that fails types nothing, and a moved focus is noticed.
#include "zentar/core/windows_writer.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "zentar/inject/sim.hpp"

namespace zentar::core {
namespace {

class WriterTest : public ::testing::Test {
 protected:
  static constexpr std::int32_t EDITOR = 100;
  static constexpr std::int32_t OTHER = 200;

  void SetUp() override {
    sim = std::make_shared<inject::sim::SimDesktop>();
    previous = inject::set_desktop(sim);
    sim->add_app(EDITOR, "/Applications/TextEdit.app/Contents/MacOS/TextEdit");
    window = sim->add_window(EDITOR, inject::ScreenRect{50, 60, 800, 600});
    field = sim->add_field(window, inject::sim::TextField{});
    sim->focus(EDITOR, window, field);
  }
  void TearDown() override { inject::set_desktop(previous); }

  std::shared_ptr<inject::sim::SimDesktop> sim;
  std::shared_ptr<inject::Desktop> previous;
  inject::Element window, field;
};

TEST_F(WriterTest, TypesAndReplacesInTheAnchoredField) {
  sim->set_text(field, u"Nota:");
  auto writer = WindowsWriter::anchor();
  EXPECT_TRUE(writer.focus_ok());
  ASSERT_TRUE(writer.write(Action{Action::Type{" tres"}}));
  ASSERT_TRUE(writer.write(Action{Action::Replace{"3 mg", 4}}));
  EXPECT_EQ(sim->text_of(field), u"Nota: 3 mg");
  EXPECT_NE(writer.window_id(), 0u);
}

TEST_F(WriterTest, AFailedEraseTypesNothing) {
  sim->set_text(field, u"uno dos");
  auto writer = WindowsWriter::anchor();
  sim->reject_all(true);
  const auto r = writer.write(Action{Action::Replace{"tres", 3}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), inject::message(inject::Rejected{0, 1}));
  sim->reject_all(false);
  EXPECT_EQ(sim->text_of(field), u"uno dos");
}

TEST_F(WriterTest, AMovedFocusStopsTyping) {
  auto writer = WindowsWriter::anchor();
  sim->add_app(OTHER, "/Applications/Terminal.app/Contents/MacOS/Terminal");
  const auto other = sim->add_window(OTHER, inject::ScreenRect{0, 0, 400, 300});
  sim->focus(OTHER, other, std::nullopt);
  EXPECT_FALSE(writer.focus_ok());
  const auto r = writer.write(Action{Action::Type{"secreto"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), inject::message(inject::FocusChanged{}));
  EXPECT_TRUE(sim->typed().empty());
  EXPECT_FALSE(writer.focus_report().empty());
}

}  // namespace
}  // namespace zentar::core
