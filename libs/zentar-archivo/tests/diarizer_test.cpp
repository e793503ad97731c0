// Identification, updates and final numbering as tables, through given
// segments and voice prints instead of models.
#include <gtest/gtest.h>

#include <cmath>

#include "zentar/archivo/diarizer.hpp"

using namespace zentar::archivo;

namespace {

std::vector<float> unit(std::vector<float> v) {
  normalize(v);
  return v;
}

// Given segments per window and a print per local speaker; the speaker of
// the gathered samples is read from their value (speaker k speaks value k+1).
struct Given final : SpeakerModels {
  std::vector<std::optional<std::vector<Segment>>> windows;
  std::map<int, std::optional<std::vector<float>>> prints;
  std::vector<std::size_t> embedded;  // sample counts given to embed
  std::size_t next = 0;
  std::optional<std::vector<Segment>> segments(std::span<const float>) override {
    return next < windows.size() ? windows[next++] : std::nullopt;
  }
  std::optional<std::vector<float>> embed(std::span<const float> samples) override {
    embedded.push_back(samples.size());
    if (samples.empty()) return std::nullopt;
    return prints.at(static_cast<int>(std::lround(samples[0])) - 1);
  }
};

// A window in which local speaker k speaks with samples of value k+1.
std::vector<float> voices(const std::vector<Segment>& segs, double seconds) {
  std::vector<float> v(static_cast<std::size_t>(seconds * 16000), 0.0f);
  for (const auto& s : segs)
    for (auto i = static_cast<std::size_t>(s.start * 16000); i < static_cast<std::size_t>(s.end * 16000) && i < v.size(); ++i)
      v[i] = static_cast<float>(s.speaker + 1);
  return v;
}

struct Setup {
  Given* models;
  Diarizer d;
};
Setup make(DiarizerOptions o = {}) {
  auto g = std::make_unique<Given>();
  Given* raw = g.get();
  return {raw, Diarizer(std::move(g), o)};
}

TEST(Identify, RulesForOneLocalSpeaker) {
  const auto a = unit({1, 0, 0});
  const auto b = unit({0, 1, 0});
  const auto c = unit({0, 0, 1});
  struct Case {
    const char* name;
    std::optional<unsigned> count;
    std::vector<Known> known;
    std::vector<std::size_t> used;
    std::optional<std::vector<float>> print;
    double talk;
    std::size_t expected;
    std::size_t known_after;
  };
  const std::vector<Case> cases = {
      {"no known speaker: a new one", std::nullopt, {}, {}, a, 5, 0, 1},
      {"below the threshold without a count: a new one", std::nullopt, {{a, 10}, {b, 10}}, {}, c, 5, 2, 3},
      {"similar enough: matched", std::nullopt, {{a, 10}, {b, 10}}, {}, unit({0.2f, 1, 0}), 5, 1, 2},
      {"short talk takes the candidate whatever the similarity", std::nullopt, {{a, 10}, {b, 10}}, {}, unit({0.1f, 0.01f, 1}), 1.4, 0, 2},
      {"the used speaker is no candidate", std::nullopt, {{a, 10}, {b, 10}}, {1}, unit({0.2f, 1, 0}), 5, 2, 3},
      {"count reached, all used: the most similar of all", 2u, {{a, 10}, {b, 10}}, {0, 1}, unit({0.1f, 1, 0}), 5, 1, 2},
      {"count reached: any candidate is updated", 2u, {{a, 10}, {b, 10}}, {}, c, 5, 1, 2},
      {"no print: highest index not used", std::nullopt, {{a, 10}, {b, 10}, {c, 1}}, {2}, std::nullopt, 5, 1, 3},
      {"no print, none free, no count: a new empty one", std::nullopt, {{a, 10}}, {0}, std::nullopt, 5, 1, 2},
      {"no print, none free, count reached: the last", 2u, {{a, 10}, {b, 10}}, {0, 1}, std::nullopt, 5, 1, 2},
      {"count 1: always the first", 1u, {{a, 10}}, {}, c, 5, 0, 1},
  };
  for (auto c2 : cases) {
    SCOPED_TRACE(c2.name);
    DiarizerOptions o;
    o.speakers = c2.count;
    EXPECT_EQ(identify(c2.known, o, c2.used, c2.print, c2.talk), c2.expected);
    EXPECT_EQ(c2.known.size(), c2.known_after);
  }
}

TEST(Identify, EqualSimilaritiesGoToTheHigherIndex) {
  std::vector<Known> known = {{unit({1, 1}), 10}, {unit({1, 1}), 10}};
  EXPECT_EQ(identify(known, {}, {}, unit({1, 1}), 5), 1u);
}

TEST(Identify, UpdateIsTheTalkWeightedMeanRenormalised) {
  std::vector<Known> known = {{{1, 0}, 3.0}};
  DiarizerOptions o;
  o.match_threshold = 0.6f;
  const std::vector<float> q = {0.6f, 0.8f};  // similarity exactly 0.6
  EXPECT_EQ(identify(known, o, {}, q, 1.5), 0u);
  const float wk = static_cast<float>(3.0 / 4.5);
  const float wq = static_cast<float>(1.5 / 4.5);
  const float x = 1 * wk + 0.6f * wq;
  const float y = 0.8f * wq;
  const float len = std::sqrt(x * x + y * y);
  ASSERT_EQ(known[0].print.size(), 2u);
  EXPECT_FLOAT_EQ(known[0].print[0], x / len);
  EXPECT_FLOAT_EQ(known[0].print[1], y / len);
  EXPECT_DOUBLE_EQ(known[0].talk, 4.5);

  // A speaker created without a print keeps an empty one through updates.
  std::vector<Known> empty = {{{}, 0.0}};
  DiarizerOptions one;
  one.speakers = 1;
  EXPECT_EQ(identify(empty, one, {}, q, 5), 0u);
  EXPECT_TRUE(empty[0].print.empty());
  EXPECT_DOUBLE_EQ(empty[0].talk, 5.0);
}

TEST(DiarizerWindow, LocalSpeakersByTalkTimeBecomeKnownSpeakers) {
  auto [models, d] = make();
  // Local 7 talks 2 s, local 3 talks 6 s: 3 becomes known 0.
  const std::vector<Segment> segs = {{12.5f, 14.0f, 7}, {1.0f, 5.0f, 3}, {6.0f, 8.0f, 3}, {9.0f, 9.5f, 7}};
  models->windows = {segs};
  models->prints = {{3, std::vector<float>{1, 0}}, {7, std::vector<float>{0, 2}}};
  std::vector<float> samples(16 * 16000, 0.0f);
  for (const auto& s : segs)
    for (auto i = static_cast<std::size_t>(s.start * 16000); i < static_cast<std::size_t>(s.end * 16000); ++i)
      samples[i] = static_cast<float>(s.speaker + 1);
  const auto turns = d.window(samples, 610.0);
  const std::vector<Turn> expected = {{611, 615, 0}, {616, 618, 0}, {619, 619.5, 1}, {622.5, 624, 1}};
  EXPECT_EQ(turns, expected);
  ASSERT_EQ(d.known().size(), 2u);
  EXPECT_EQ(d.known()[1].print, (std::vector<float>{0, 1}));  // normalised
  EXPECT_DOUBLE_EQ(d.known()[0].talk, 6.0);
}

TEST(DiarizerWindow, NothingDiarizedLeavesTheKnownSpeakers) {
  auto [models, d] = make();
  models->windows = {std::vector<Segment>{{0, 4, 0}}, std::nullopt, std::vector<Segment>{}};
  models->prints = {{0, std::vector<float>{1, 0}}};
  const auto samples = voices({{0, 4, 0}}, 5);
  EXPECT_EQ(d.window(samples, 0).size(), 1u);
  EXPECT_TRUE(d.window(samples, 5).empty());
  EXPECT_TRUE(d.window(samples, 10).empty());
  EXPECT_TRUE(d.window({}, 15).empty());
  EXPECT_EQ(d.known().size(), 1u);
}

TEST(DiarizerWindow, VoicePrintUsesTheLongestSegmentsUpToSixtySeconds) {
  auto [models, d] = make();
  const std::vector<Segment> segs = {{0, 10, 0}, {11, 61, 0}, {62, 92, 0}, {-3, 0.5f, 1}, {95, 200, 1}};
  models->windows = {segs};
  models->prints = {{0, std::vector<float>{1, 0}}, {1, std::vector<float>{0, 1}}};
  const auto samples = voices({{0, 10, 0}, {11, 61, 0}, {62, 92, 0}, {0, 0.5f, 1}, {95, 100, 1}}, 100);
  (void)d.window(samples, 0);
  // Local 1 talks 108.5 s by its segments but only 5.5 s lie in the window.
  ASSERT_EQ(models->embedded.size(), 2u);
  EXPECT_EQ(models->embedded[0], 80000u + 8000u);
  EXPECT_EQ(models->embedded[1], 1280000u);  // 50 s and 30 s, not the 10 s
}

TEST(DiarizerWindow, WithoutAPrintASpeakerStillGetsAnIndex) {
  auto [models, d] = make();
  models->windows = {std::vector<Segment>{{0, 4, 0}, {5, 6, 1}}};
  models->prints = {{0, std::vector<float>{1, 0}}, {1, std::nullopt}};
  const auto turns = d.window(voices({{0, 4, 0}, {5, 6, 1}}, 7), 0);
  ASSERT_EQ(turns.size(), 2u);
  EXPECT_EQ(turns[1].speaker, 1u);
  EXPECT_TRUE(d.known()[1].print.empty());
  EXPECT_DOUBLE_EQ(d.known()[1].talk, 0.0);
}

TEST(FinalNumbers, MergingAndNumbering) {
  using Sims = std::map<std::pair<std::size_t, std::size_t>, float>;
  struct Case {
    const char* name;
    std::vector<double> talk;
    std::vector<std::optional<double>> first;
    Sims sims;
    std::vector<std::size_t> expected;
  };
  const std::vector<Case> cases = {
      {"none", {}, {}, {}, {}},
      {"one", {3}, {0.0}, {}, {0}},
      {"short talk joins at 0.5", {5, 100}, {20.0, 0.0}, {{{0, 1}, 0.55f}}, {0, 0}},
      {"long talk needs 0.65", {30, 100}, {20.0, 0.0}, {{{0, 1}, 0.6f}}, {1, 0}},
      {"exactly the threshold merges", {10, 100}, {20.0, 0.0}, {{{0, 1}, 0.65f}}, {0, 0}},
      {"chains follow to the root", {2, 20, 200}, {0.0, 5.0, 9.0}, {{{0, 1}, 0.6f}, {{1, 2}, 0.7f}}, {0, 0, 0}},
      {"equal candidates: the later in the order", {1, 50, 40}, {0.0, 1.0, 2.0}, {{{0, 1}, 0.8f}, {{0, 2}, 0.8f}}, {0, 0, 1}},
      {"equal starts: lower index first", {5, 6}, {3.0, 3.0}, {}, {0, 1}},
      {"no paragraph: numbered last", {50, 6, 7}, {std::nullopt, 8.0, 2.0}, {}, {2, 1, 0}},
      {"first starts shorter than the list", {5, 6}, {4.0}, {}, {0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto sim = [&](std::size_t i, std::size_t j) {
      auto it = c.sims.find({std::min(i, j), std::max(i, j)});
      return it == c.sims.end() ? 0.0f : it->second;
    };
    EXPECT_EQ(final_numbers(c.talk, c.first, 0.5f, sim), c.expected);
  }
}

TEST(FinalNumbers, DiarizerUsesItsPrintsAndTalk) {
  auto [models, d] = make();
  models->windows = {std::vector<Segment>{{0, 20, 0}, {21, 23, 1}}};
  models->prints = {{0, std::vector<float>{1, 0}}, {1, unit({1, 1})}};  // similarity 0.707
  (void)d.window(voices({{0, 20, 0}, {21, 23, 1}}, 24), 0);
  ASSERT_EQ(d.known().size(), 2u);  // 0.707 is above 0.5, but a new window's first speakers are all new
  EXPECT_EQ(d.final_numbers(std::vector<std::optional<double>>{5.0, 1.0}), (std::vector<std::size_t>{0, 0}));
}

}  // namespace
