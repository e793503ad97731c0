#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "zentar/hotkey/hook.hpp"
#include "zentar/hotkey/sim.hpp"

namespace zentar::hotkey {
namespace {

using namespace std::chrono_literals;
using sim::disabled;
using sim::flags_changed;
using sim::key_down;
using sim::key_up;
using sim::mouse_down;
using sim::own;

constexpr std::uint64_t CO = flag::CONTROL | flag::ALTERNATE;

std::vector<ChordEvent> drain(base::Receiver<ChordEvent>& rx) {
  std::vector<ChordEvent> out;
  while (auto e = rx.try_recv()) out.push_back(*e);
  return out;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// The callback on its own, fed by hand on the test's thread.
class Callback : public ::testing::Test {
 protected:
  void SetUp() override {
    ESCAPE_CAPTURE = false;
    USER_INPUT_EVENTS = 0;
    auto [tx, rx] = base::Channel<ChordEvent>::open();
    state = std::make_unique<TapState>(TapState{ChordDetector(59, 58, 120), std::move(tx), nullptr, &host, {}});
    events = std::move(rx);
  }
  void TearDown() override { ESCAPE_CAPTURE = false; }

  bool see(const TapEvent& e) { return tap_callback(*state, e); }
  void hold_chord() {
    see(flags_changed(keycode::CONTROL, flag::CONTROL));
    see(flags_changed(keycode::OPTION, CO));
    ASSERT_EQ(drain(events), std::vector{ChordEvent::Pressed});
  }

  sim::SimKeyTap host;
  std::unique_ptr<TapState> state;
  base::Receiver<ChordEvent> events;
};

TEST_F(Callback, OwnEventsPassUntouched) {
  hold_chord();
  const auto before = USER_INPUT_EVENTS.load();
  for (const auto& e : {own(key_down(0)), own(key_up(0)), own(key_down(keycode::ESCAPE)), own(key_down(36, 0)),
                        own(flags_changed(keycode::CONTROL, 0))}) {
    ESCAPE_CAPTURE = true;
    EXPECT_TRUE(see(e));
  }
  EXPECT_EQ(USER_INPUT_EVENTS.load(), before);
  EXPECT_TRUE(drain(events).empty());
  EXPECT_EQ(state->detector.phase, ChordPhase{Held{}});
}

TEST_F(Callback, EscapeIsCapturedOnlyWhileAsked) {
  hold_chord();
  ESCAPE_CAPTURE = true;
  EXPECT_FALSE(see(key_down(keycode::ESCAPE, CO)));
  EXPECT_FALSE(see(key_up(keycode::ESCAPE, CO)));
  EXPECT_EQ(drain(events), std::vector{ChordEvent::Escape});
  EXPECT_EQ(USER_INPUT_EVENTS.load(), 0u);
  EXPECT_EQ(state->detector.phase, ChordPhase{Held{}});

  ESCAPE_CAPTURE = false;
  EXPECT_TRUE(see(key_down(keycode::ESCAPE, CO)));
  EXPECT_TRUE(see(key_up(keycode::ESCAPE, CO)));
  EXPECT_EQ(drain(events), std::vector{ChordEvent::Released});  // an ordinary key aborts the chord
  EXPECT_EQ(USER_INPUT_EVENTS.load(), 2u);
}

TEST_F(Callback, RightHandModifiersFeedTheirLeftCodes) {
  see(flags_changed(keycode::RIGHT_OPTION, flag::ALTERNATE));
  see(flags_changed(keycode::CONTROL, CO));
  EXPECT_EQ(drain(events), std::vector{ChordEvent::Pressed});
  // Right Option up while left Option is still down: still down, a repeat.
  see(flags_changed(keycode::RIGHT_OPTION, CO));
  EXPECT_TRUE(drain(events).empty());
  EXPECT_EQ(state->detector.phase, ChordPhase{Held{}});
  EXPECT_EQ(USER_INPUT_EVENTS.load(), 0u);  // Control and Option never count
}

TEST_F(Callback, CountsAndChordEffectsByEvent) {
  struct Case {
    const char* name;
    TapEvent event;
    std::uint64_t counted;
    std::vector<ChordEvent> events;
    ChordPhase after;
  };
  const std::vector<Case> cases = {
      {"mouse click keeps the chord", mouse_down(EventType::LeftMouseDown, CO), 1, {}, Held{}},
      {"right click", mouse_down(EventType::RightMouseDown, CO), 1, {}, Held{}},
      {"other button", mouse_down(EventType::OtherMouseDown, CO), 1, {}, Held{}},
      {"letter aborts", key_down(0, CO), 1, {ChordEvent::Released}, Aborted{}},
      {"key up of a letter", key_up(0, CO), 1, {}, Held{}},
      {"shift counts", flags_changed(keycode::SHIFT, CO | flag::SHIFT), 1, {}, Held{}},
      {"right command counts", flags_changed(keycode::RIGHT_COMMAND, CO | flag::COMMAND), 1, {}, Held{}},
      {"caps lock is fed as an up", flags_changed(keycode::CAPS_LOCK, CO), 1, {}, Held{}},
      {"Option released", flags_changed(keycode::OPTION, flag::CONTROL), 0, {ChordEvent::Released},
       Releasing{keycode::CONTROL}},
      {"any event lacking the flags ends it", mouse_down(EventType::LeftMouseDown, 0), 1, {ChordEvent::Released},
       Idle{}},
      {"tap disabled by time-out", disabled(EventType::TapDisabledByTimeout), 0, {ChordEvent::Released}, Idle{}},
      {"tap disabled by user input", disabled(EventType::TapDisabledByUserInput), 0, {ChordEvent::Released},
       Idle{}},
  };
  for (const auto& c : cases) {
    SetUp();
    hold_chord();
    EXPECT_TRUE(see(c.event)) << c.name;
    EXPECT_EQ(USER_INPUT_EVENTS.load(), c.counted) << c.name;
    EXPECT_EQ(drain(events), c.events) << c.name;
    EXPECT_EQ(state->detector.phase, c.after) << c.name;
  }
}

TEST_F(Callback, AbortedChordEndsSilently) {
  hold_chord();
  see(key_down(0, CO));
  see(key_up(0, CO));
  see(flags_changed(keycode::CONTROL, flag::ALTERNATE));
  see(flags_changed(keycode::OPTION, 0));
  EXPECT_EQ(drain(events), std::vector{ChordEvent::Released});
  EXPECT_EQ(state->detector.phase, ChordPhase{Idle{}});
}

TEST_F(Callback, TimeStampsComeFromTheHostClock) {
  // Option goes down 121 ms after Control on the host's clock: too late.
  see(flags_changed(keycode::CONTROL, flag::CONTROL));
  host.sleep(121ms);
  see(flags_changed(keycode::OPTION, CO));
  EXPECT_TRUE(drain(events).empty());
  EXPECT_EQ(state->detector.phase, (ChordPhase{FirstDown{keycode::OPTION, 121}}));
}

// The tap thread, on the stand-in's virtual clock.
class Thread : public ::testing::Test {
 protected:
  void SetUp() override {
    ESCAPE_CAPTURE = false;
    USER_INPUT_EVENTS = 0;
    host = std::make_shared<sim::SimKeyTap>(true, true);
  }
  void TearDown() override { ESCAPE_CAPTURE = false; }

  // Pushes events as one batch and waits for the tap to have seen them.
  void type(std::vector<sim::Scripted> batch) {
    const auto target = host->delivered() + batch.size();
    host->push(std::move(batch));
    ASSERT_TRUE(host->wait_delivered(target, 10s));
  }
  void press_chord() {
    type({{flags_changed(keycode::CONTROL, flag::CONTROL), 0ms}, {flags_changed(keycode::OPTION, CO), 30ms}});
  }
  std::vector<ChordEvent> next(base::Receiver<ChordEvent>& rx, std::size_t n) {
    std::vector<ChordEvent> out;
    while (out.size() < n) {
      auto e = rx.recv_for(10s);
      if (!e) break;
      out.push_back(*e);
    }
    return out;
  }

  std::shared_ptr<sim::SimKeyTap> host;
};

TEST_F(Thread, ListensSendsChordEventsAndStopsCleanly) {
  auto hook = HotkeyHook::install(host, 59, 58, 120);
  ASSERT_TRUE(hook);
  ASSERT_TRUE(eventually([] { return listening(); }));
  EXPECT_EQ(host->prompts(), 1);
  press_chord();
  type({{flags_changed(keycode::OPTION, flag::CONTROL), 400ms}, {flags_changed(keycode::CONTROL, 0), 10ms}});
  EXPECT_EQ(next(hook->events, 2), (std::vector{ChordEvent::Pressed, ChordEvent::Released}));

  auto rx = std::move(hook->events);
  hook = std::unexpected(std::string());  // drops the hook: stops and joins the thread
  EXPECT_FALSE(listening());
  EXPECT_EQ(host->taps_alive(), 0);
  EXPECT_EQ(rx.recv_for(1s).error(), base::RecvError::Closed);
}

TEST_F(Thread, RetriesAboutOnceASecondAndPromptsOnce) {
  host->set_trusted(false);
  auto hook = HotkeyHook::install(host, 59, 58, 120);
  ASSERT_TRUE(hook);
  ASSERT_TRUE(eventually([&] { return host->attempts().size() >= 4; }));
  EXPECT_FALSE(listening());
  const auto attempts = host->attempts();
  for (std::size_t i = 1; i < attempts.size(); ++i) {
    const auto gap = attempts[i] - attempts[i - 1];
    EXPECT_GE(gap, 1s);
    EXPECT_LE(gap, 1250ms);
  }
  EXPECT_EQ(host->prompts(), 1);

  host->set_trusted(true);
  ASSERT_TRUE(eventually([] { return listening(); }));
  EXPECT_EQ(host->taps_created(), 1);
  EXPECT_EQ(host->prompts(), 1);
}

TEST_F(Thread, TrustWithdrawnMidChordReleasesAndTheTapIsRecreated) {
  auto hook = HotkeyHook::install(host, 59, 58, 120);
  ASSERT_TRUE(hook);
  ASSERT_TRUE(eventually([] { return listening(); }));
  press_chord();
  EXPECT_EQ(next(hook->events, 1), std::vector{ChordEvent::Pressed});

  host->set_trusted(false);
  ASSERT_TRUE(eventually([] { return !listening(); }));
  EXPECT_EQ(next(hook->events, 1), std::vector{ChordEvent::Released});
  EXPECT_EQ(host->taps_alive(), 0);

  host->set_trusted(true);
  ASSERT_TRUE(eventually([] { return listening(); }));
  EXPECT_EQ(host->taps_created(), 2);
  EXPECT_EQ(host->taps_alive(), 1);
  // The new tap works: a fresh chord from Idle.
  type({{flags_changed(keycode::CONTROL, 0), 0ms}, {flags_changed(keycode::OPTION, 0), 0ms}});
  press_chord();
  EXPECT_EQ(next(hook->events, 1), std::vector{ChordEvent::Pressed});
}

TEST_F(Thread, DisabledTapIsReenabledAndEndsTheChord) {
  auto hook = HotkeyHook::install(host, 59, 58, 120);
  ASSERT_TRUE(hook);
  ASSERT_TRUE(eventually([] { return listening(); }));
  press_chord();
  type({{disabled(EventType::TapDisabledByTimeout), 0ms}});
  EXPECT_EQ(next(hook->events, 2), (std::vector{ChordEvent::Pressed, ChordEvent::Released}));
  EXPECT_TRUE(host->tap_enabled());
  EXPECT_EQ(host->enables(), 1);
}

TEST_F(Thread, EscapeCapturedOnlyWhileAskedAndOwnEventsSkipped) {
  auto hook = HotkeyHook::install(host, 59, 58, 120);
  ASSERT_TRUE(hook);
  ASSERT_TRUE(eventually([] { return listening(); }));
  press_chord();
  // Our own typing while the chord is held changes nothing.
  type({{own(key_down(0, 0)), 0ms}, {own(key_up(0, 0)), 0ms}});
  ESCAPE_CAPTURE = true;
  type({{key_down(keycode::ESCAPE, CO), 0ms}, {key_up(keycode::ESCAPE, CO), 0ms}});
  ESCAPE_CAPTURE = false;
  type({{key_down(keycode::ESCAPE, CO), 0ms}});
  EXPECT_EQ(next(hook->events, 3), (std::vector{ChordEvent::Pressed, ChordEvent::Escape, ChordEvent::Released}));
  EXPECT_EQ(host->dropped().size(), 2u);
  EXPECT_EQ(USER_INPUT_EVENTS.load(), 1u);
}

}  // namespace
}  // namespace zentar::hotkey
