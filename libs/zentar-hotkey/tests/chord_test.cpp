#include "zentar/hotkey/chord.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zentar::hotkey {
namespace {

constexpr std::uint32_t CTRL = 59;
constexpr std::uint32_t OPT = 58;
constexpr std::uint32_t A = 0;  // the letter A

Replay replay(std::vector<KeyChange> keys) {
  Replay r;
  for (const auto& k : keys) r.changes[r.count++] = k;
  return r;
}

struct Row {
  int row;
  ChordPhase before;
  std::uint32_t key;
  bool down;
  std::uint64_t now_ms;
  ChordPhase after;
  Decision decision;
  std::optional<ChordEvent> event;
};

// The transition table, one case per row; FirstDown starts at 1000 ms, so
// 1120 is the last moment inside the window.
const std::vector<Row> ROWS = {
    {1, Idle{}, CTRL, true, 5, FirstDown{CTRL, 5}, Swallow{}, std::nullopt},
    {1, Idle{}, OPT, true, 5, FirstDown{OPT, 5}, Swallow{}, std::nullopt},
    {2, Idle{}, A, true, 5, Idle{}, Pass{}, std::nullopt},
    {3, Idle{}, CTRL, false, 5, Idle{}, Pass{}, std::nullopt},
    {3, Idle{}, A, false, 5, Idle{}, Pass{}, std::nullopt},
    {4, FirstDown{CTRL, 1000}, CTRL, true, 1100, FirstDown{CTRL, 1000}, Swallow{}, std::nullopt},
    {5, FirstDown{CTRL, 1000}, OPT, true, 1120, Held{}, Swallow{}, ChordEvent::Pressed},
    {5, FirstDown{OPT, 1000}, CTRL, true, 1001, Held{}, Swallow{}, ChordEvent::Pressed},
    {6, FirstDown{CTRL, 1000}, A, true, 1050, Idle{}, replay({{CTRL, true}, {A, true}}), std::nullopt},
    {7, FirstDown{CTRL, 1000}, CTRL, false, 1050, Idle{}, replay({{CTRL, true}, {CTRL, false}}), std::nullopt},
    {7, FirstDown{CTRL, 1000}, OPT, false, 1050, Idle{}, replay({{CTRL, true}, {OPT, false}}), std::nullopt},
    {8, FirstDown{CTRL, 1000}, OPT, true, 1121, FirstDown{OPT, 1121}, replay({{CTRL, true}}), std::nullopt},
    {8, FirstDown{CTRL, 1000}, CTRL, true, 1500, FirstDown{CTRL, 1500}, replay({{CTRL, true}}), std::nullopt},
    {9, FirstDown{CTRL, 1000}, A, true, 1121, Idle{}, replay({{CTRL, true}, {A, true}}), std::nullopt},
    {10, FirstDown{CTRL, 1000}, CTRL, false, 1121, Idle{}, replay({{CTRL, true}, {CTRL, false}}), std::nullopt},
    {10, FirstDown{CTRL, 1000}, A, false, 2000, Idle{}, replay({{CTRL, true}, {A, false}}), std::nullopt},
    {11, Held{}, CTRL, true, 0, Held{}, Swallow{}, std::nullopt},
    {12, Held{}, A, true, 0, Held{}, Pass{}, std::nullopt},
    {13, Held{}, CTRL, false, 0, Releasing{OPT}, Swallow{}, ChordEvent::Released},
    {13, Held{}, OPT, false, 0, Releasing{CTRL}, Swallow{}, ChordEvent::Released},
    {14, Held{}, A, false, 0, Held{}, Pass{}, std::nullopt},
    {15, Releasing{OPT}, OPT, true, 0, Releasing{OPT}, Swallow{}, std::nullopt},
    {16, Releasing{OPT}, CTRL, true, 0, Releasing{OPT}, Pass{}, std::nullopt},
    {16, Releasing{OPT}, A, true, 0, Releasing{OPT}, Pass{}, std::nullopt},
    {17, Releasing{OPT}, OPT, false, 0, Idle{}, Swallow{}, std::nullopt},
    {18, Releasing{OPT}, CTRL, false, 0, Releasing{OPT}, Pass{}, std::nullopt},
    {19, Aborted{}, OPT, true, 0, Aborted{}, Swallow{}, std::nullopt},
    {20, Aborted{}, A, true, 0, Aborted{}, Pass{}, std::nullopt},
    {21, Aborted{}, CTRL, false, 0, Releasing{OPT}, Swallow{}, std::nullopt},
    {22, Aborted{}, A, false, 0, Aborted{}, Pass{}, std::nullopt},
};

TEST(ChordDetector, EveryRowOfTheTransitionTable) {
  for (const Row& r : ROWS) {
    ChordDetector d(CTRL, OPT, 120);
    d.phase = r.before;
    const auto [decision, event] = d.on_key(r.key, r.down, r.now_ms);
    const std::string where = "row " + std::to_string(r.row) + " key " + std::to_string(r.key) +
                              (r.down ? " down" : " up");
    EXPECT_EQ(d.phase, r.after) << where;
    EXPECT_EQ(decision, r.decision) << where;
    EXPECT_EQ(event, r.event) << where;
  }
}

TEST(ChordDetector, StepsOfTheTap) {
  struct Case {
    ChordPhase before;
    bool abort_due;
    ChordPhase after_abort;
    std::optional<ChordEvent> end_event;
    ChordPhase after_end;
  };
  const std::vector<Case> cases = {
      {Held{}, true, Aborted{}, ChordEvent::Released, Idle{}},
      {Aborted{}, false, Aborted{}, std::nullopt, Idle{}},
      {Idle{}, false, Idle{}, std::nullopt, Idle{}},
      {FirstDown{CTRL, 7}, false, FirstDown{CTRL, 7}, std::nullopt, FirstDown{CTRL, 7}},
      {Releasing{OPT}, false, Releasing{OPT}, std::nullopt, Releasing{OPT}},
  };
  for (const auto& c : cases) {
    ChordDetector a(CTRL, OPT, 120);
    a.phase = c.before;
    EXPECT_EQ(a.abort(), c.abort_due);
    EXPECT_EQ(a.phase, c.after_abort);
    ChordDetector e(CTRL, OPT, 120);
    e.phase = c.before;
    EXPECT_EQ(e.end_chord(), c.end_event);
    EXPECT_EQ(e.phase, c.after_end);
  }
}

// Whole sequences from the idle start, as a user types them.
struct Step {
  std::uint32_t key;
  bool down;
  std::uint64_t at;
};

std::vector<ChordEvent> run(ChordDetector& d, const std::vector<Step>& steps) {
  std::vector<ChordEvent> out;
  for (const auto& s : steps)
    if (const auto e = d.on_key(s.key, s.down, s.at).second) out.push_back(*e);
  return out;
}

TEST(ChordDetector, Sequences) {
  using E = ChordEvent;
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<ChordEvent> events;
    ChordPhase end;
  };
  const std::vector<Case> cases = {
      {"window is inclusive", {{CTRL, true, 0}, {OPT, true, 120}}, {E::Pressed}, Held{}},
      {"one past the window", {{CTRL, true, 0}, {OPT, true, 121}}, {}, FirstDown{OPT, 121}},
      {"earlier stamp counts as no time", {{CTRL, true, 500}, {OPT, true, 10}}, {E::Pressed}, Held{}},
      {"repeat does not restart the window",
       {{CTRL, true, 0}, {CTRL, true, 100}, {OPT, true, 121}},
       {},
       FirstDown{OPT, 121}},
      {"quick tap of one chord key", {{CTRL, true, 0}, {CTRL, false, 50}}, {}, Idle{}},
      {"full chord and release",
       {{CTRL, true, 0}, {OPT, true, 30}, {OPT, false, 900}, {CTRL, false, 950}},
       {E::Pressed, E::Released},
       Idle{}},
      {"re-press before the other key is up starts nothing",
       {{CTRL, true, 0}, {OPT, true, 30}, {OPT, false, 900}, {OPT, true, 910}, {CTRL, false, 950}},
       {E::Pressed, E::Released},
       Idle{}},
      {"new chord after both keys are up",
       {{CTRL, true, 0}, {OPT, true, 30}, {OPT, false, 900}, {CTRL, false, 950}, {OPT, true, 2000},
        {CTRL, true, 2010}},
       {E::Pressed, E::Released, E::Pressed},
       Held{}},
  };
  for (const auto& c : cases) {
    ChordDetector d(CTRL, OPT, 120);
    EXPECT_EQ(run(d, c.steps), c.events) << c.name;
    EXPECT_EQ(d.phase, c.end) << c.name;
  }
}

TEST(ChordDetector, AfterAnAbortTheReleaseReportsNothingMore) {
  ChordDetector d(CTRL, OPT, 120);
  EXPECT_EQ(run(d, {{CTRL, true, 0}, {OPT, true, 10}}), std::vector{ChordEvent::Pressed});
  EXPECT_TRUE(d.abort());
  EXPECT_TRUE(run(d, {{A, true, 20}, {A, false, 30}, {CTRL, false, 40}, {OPT, false, 50}}).empty());
  EXPECT_EQ(d.phase, ChordPhase{Idle{}});
}

TEST(ChordDetector, SameKeyTwiceNeverCompletes) {
  ChordDetector d(CTRL, CTRL, 120);
  EXPECT_TRUE(run(d, {{CTRL, true, 0}, {CTRL, true, 10}, {CTRL, true, 20}}).empty());
  EXPECT_EQ(d.phase, (ChordPhase{FirstDown{CTRL, 0}}));
}

}  // namespace
}  // namespace zentar::hotkey
