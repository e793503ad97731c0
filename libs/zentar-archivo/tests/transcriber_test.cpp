// The file transcriber with a loudness detector and given speaker models:
// windows, stretches, pieces, paragraphs and stopping.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "zentar/archivo/transcriber.hpp"

using namespace zentar::archivo;

namespace {

constexpr std::size_t S = 16000;  // samples per second

// Voiced when the frame is loud: synthetic audio needs no speech model.
struct Loud final : zentar::nube::VoiceDetector {
  float probability(std::span<const float, zentar::nube::FRAME> frame) override {
    float sum = 0;
    for (float v : frame) sum += std::fabs(v);
    return sum / static_cast<float>(frame.size()) > 0.01f ? 1.0f : 0.0f;
  }
};
zentar::nube::DetectorFactory loud() {
  return [] { return std::make_unique<Loud>(); };
}

// Silence with a tone over the given seconds.
std::vector<float> audio(double seconds, std::vector<std::pair<double, double>> voiced) {
  std::vector<float> v(static_cast<std::size_t>(seconds * S), 0.0f);
  for (auto [a, b] : voiced)
    for (auto i = static_cast<std::size_t>(a * S); i < static_cast<std::size_t>(b * S) && i < v.size(); ++i)
      v[i] = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 200 * static_cast<double>(i) / S));
  return v;
}

// Turns given per window, whatever the samples.
// Turns given per window, whatever the samples; every voice print is new and
// unlike the others.
struct Turns final : SpeakerModels {
  std::vector<std::vector<Segment>> windows;
  std::size_t* calls;
  std::size_t prints = 0;
  explicit Turns(std::size_t* counter) : calls(counter) {}
  std::optional<std::vector<Segment>> segments(std::span<const float>) override {
    return *calls < windows.size() ? std::optional(windows[(*calls)++]) : std::nullopt;
  }
  std::optional<std::vector<float>> embed(std::span<const float>) override {
    std::vector<float> print(8, 0.0f);
    print[prints++ % 8] = 1.0f;
    return print;
  }
};

struct Calls {
  std::vector<double> progress;
  std::vector<std::size_t> pieces;  // lengths sent
  std::function<std::optional<std::string>(std::size_t)> reply = [](std::size_t i) {
    return std::optional<std::string>("texto " + std::to_string(i));
  };
  std::function<bool(double)> go_on = [](double) { return true; };
  OnProgress on_progress() {
    return [this](double t) {
      progress.push_back(t);
      return go_on(t);
    };
  }
  OnPiece on_piece() {
    return [this](std::span<const float> s) {
      pieces.push_back(s.size());
      return reply(pieces.size() - 1);
    };
  }
};

Transcript feed(CloudTranscriber t, const std::vector<float>& samples, Calls& run, std::size_t block = 10 * S) {
  bool stopped = false;
  for (std::size_t at = 0; at < samples.size() && !stopped; at += block) {
    const auto n = std::min(block, samples.size() - at);
    stopped = !t.push(std::span(samples).subspan(at, n), run.on_progress(), run.on_piece());
  }
  return std::move(t).finish(run.on_progress(), run.on_piece(), stopped);
}

TEST(Clock, Formats) {
  const std::vector<std::pair<double, std::string>> cases = {
      {3725.9, "01:02:05"}, {-3, "00:00:00"}, {NAN, "00:00:00"}, {360000, "100:00:00"}, {59.99, "00:00:59"}, {0, "00:00:00"}};
  for (const auto& [s, text] : cases) EXPECT_EQ(clock(s), text) << s;
}

TEST(QuietestCut, FirstQuietestBlockWins) {
  std::vector<float> v(20 * S, 0.2f);
  EXPECT_EQ(quietest_cut(v, 0, v.size()), 800u);  // equal energies: the first
  v[5 * 1600 + 3] = 0.0f;
  EXPECT_EQ(quietest_cut(v, 0, v.size()), 5 * 1600 + 800u);
  std::vector<float> bad(3200, INFINITY);
  EXPECT_EQ(quietest_cut(bad, 0, 3200), 3200u);  // infinite energy never wins
  bad.assign(3200, NAN);
  EXPECT_EQ(quietest_cut(bad, 0, 3200), 3200u);
}

TEST(Pieces, LongStretchesAreCutAtQuietPoints) {
  EXPECT_TRUE(pieces({}).empty());
  const std::vector<float> ninety(90 * S, 0.1f);
  EXPECT_EQ(pieces(ninety), (std::vector<std::pair<std::size_t, std::size_t>>{{0, 90 * S}}));
  auto v = audio(200, {{0, 200}});
  for (std::size_t i = 80 * S; i < 80 * S + 1600; ++i) v[i] = 0.0f;
  const auto p = pieces(v);
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0], std::make_pair(std::size_t{0}, 80 * S + 800));
  EXPECT_GE(p[1].second - p[1].first, 70 * S + 800);
  EXPECT_LE(p[1].second - p[1].first, 90 * S - 800);
  EXPECT_EQ(p[2].second, 200 * S);
}

TEST(Stretches, TurnsBecomeStretchesWithoutOverlap) {
  struct Case {
    const char* name;
    std::vector<Turn> turns;
    std::vector<Stretch> expected;
  };
  const std::vector<Case> cases = {
      {"one speaker across a short pause", {{0, 10, 0}, {11, 20, 0}}, {{0, 0, 20 * S}}},
      {"one speaker across a long pause", {{0, 10, 0}, {12, 20, 0}}, {{0, 0, 10 * S}, {0, 12 * S, 20 * S}}},
      {"a nested turn splits", {{0, 10, 0}, {5, 8, 1}}, {{0, 0, 5 * S}, {1, 5 * S, 8 * S}, {0, 8 * S, 10 * S}}},
      {"a later speaker takes over", {{0, 10, 0}, {8, 12, 1}}, {{0, 0, 8 * S}, {1, 8 * S, 12 * S}}},
      {"no sample twice", {{0, 10, 0}, {5, 8, 1}, {6, 12, 2}}, {{0, 0, 5 * S}, {1, 5 * S, 6 * S}, {2, 6 * S, 12 * S}}},
      {"what lies past a nested turn comes back",
       {{0, 20, 0}, {5, 8, 1}, {6, 7, 2}},
       {{0, 0, 5 * S}, {1, 5 * S, 6 * S}, {2, 6 * S, 7 * S}, {1, 7 * S, 8 * S}, {0, 8 * S, 20 * S}}},
      {"unsorted, clamped, empty skipped", {{25, 40, 1}, {-2, 3, 0}, {5, 5, 0}}, {{0, 0, 3 * S}, {1, 25 * S, 30 * S}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = stretches(c.turns, 30 * S, 0.0);
    EXPECT_EQ(got, c.expected);
    for (std::size_t i = 1; i < got.size(); ++i) EXPECT_LE(got[i - 1].end, got[i].start);
  }
  // Times are relative to the window's offset.
  EXPECT_EQ(stretches(std::vector<Turn>{{601, 602, 0}}, 30 * S, 600.0), (std::vector<Stretch>{{0, S, 2 * S}}));
}

TEST(CloudTranscriber, ShortRecordingIsOneWindowInFinish) {
  Calls run;
  const auto t = feed(CloudTranscriber(std::nullopt, loud()), audio(30, {{2, 5}, {6, 9}, {20, 23}}), run);
  // 1 s apart: one paragraph; 11 s apart: two.
  ASSERT_EQ(t.paragraphs.size(), 2u);
  EXPECT_EQ(t.paragraphs[0].text, "texto 0");
  EXPECT_FALSE(t.paragraphs[0].speaker);
  EXPECT_NEAR(t.paragraphs[0].start, 1.7, 0.05);  // the stretch starts 0.3 s before the voice
  EXPECT_DOUBLE_EQ(t.processed, 30.0);
  EXPECT_EQ(run.progress.front(), 0.0);
}

TEST(CloudTranscriber, LongRecordingIsCutAtTheFirstQuietestPoint) {
  Calls run;
  // Digital silence from 600 s to 620 s: the window ends at 600.05 s.
  auto samples = audio(1000, {{0, 600}, {620, 1000}});
  for (auto& v : samples) v *= 0.01f;  // too quiet to be voice
  const auto t = feed(CloudTranscriber(std::nullopt, loud()), samples, run);
  EXPECT_TRUE(t.paragraphs.empty());
  EXPECT_TRUE(run.pieces.empty());
  EXPECT_DOUBLE_EQ(t.processed, 1000.0);
  EXPECT_EQ(run.progress, (std::vector<double>{0.0, 600.05}));
}

TEST(CloudTranscriber, BlankTextsMakeNoParagraph) {
  Calls run;
  run.reply = [](std::size_t i) { return std::optional<std::string>(i == 0 ? std::string(" \n\xc2\xa0") : std::string("bien")); };
  const auto t = feed(CloudTranscriber(std::nullopt, loud()), audio(20, {{1, 3}, {10, 12}}), run);
  ASSERT_EQ(t.paragraphs.size(), 1u);
  EXPECT_EQ(t.paragraphs[0].text, "bien");
}

TEST(CloudTranscriber, SpeakersGetFinalNumbersByFirstAppearance) {
  std::size_t calls = 0;
  auto models = std::make_unique<Turns>(&calls);
  // Known 0 talks most but speaks second; a 200 s turn gives three pieces.
  models->windows = {{{0, 2, 5}, {3, 203, 9}, {204, 206, 5}}};
  Calls run;
  const auto samples = audio(210, {{0, 2}, {3, 203}, {204, 206}});
  const auto t = feed(CloudTranscriber(Diarizer(std::move(models), {}), loud()), samples, run);
  ASSERT_EQ(t.paragraphs.size(), 5u);
  std::vector<std::optional<std::size_t>> speakers;
  for (const auto& p : t.paragraphs) speakers.push_back(p.speaker);
  EXPECT_EQ(speakers, (std::vector<std::optional<std::size_t>>{0, 1, 1, 1, 0}));
  EXPECT_DOUBLE_EQ(t.paragraphs[1].start, 3.0);
  EXPECT_GT(t.paragraphs[2].start, 73.0);
  EXPECT_LT(t.paragraphs[2].start, 93.0);
}

TEST(CloudTranscriber, ProgressRefusedAtTheSecondWindowStopsBeforeIt) {
  std::size_t calls = 0;
  auto models = std::make_unique<Turns>(&calls);
  models->windows = {{{1, 3, 0}}, {{1, 3, 0}}};
  Calls run;
  run.go_on = [](double t) { return t < 600.0; };
  const auto t = feed(CloudTranscriber(Diarizer(std::move(models), {}), loud()), audio(700, {{1, 3}, {650, 660}}), run);
  EXPECT_EQ(calls, 1u);  // the second window was never diarized
  ASSERT_EQ(t.paragraphs.size(), 1u);
  EXPECT_EQ(t.paragraphs[0].speaker, 0u);
  EXPECT_NEAR(t.processed, 600.05, 0.2);
}

TEST(CloudTranscriber, FailedPieceStopsAndKeepsWhatCameBefore) {
  std::size_t calls = 0;
  auto models = std::make_unique<Turns>(&calls);
  models->windows = {{{1, 3, 0}, {5, 7, 1}, {9, 11, 0}}};
  Calls run;
  run.reply = [](std::size_t i) { return i == 1 ? std::nullopt : std::optional<std::string>("uno"); };
  CloudTranscriber tr(Diarizer(std::move(models), {}), loud());
  const auto samples = audio(15, {{1, 3}, {5, 7}, {9, 11}});
  // Pushed as one window of its own: push sees no full window, finish does.
  EXPECT_TRUE(tr.push(samples, run.on_progress(), run.on_piece()));
  EXPECT_FALSE(tr.process(samples, run.on_progress(), run.on_piece()));
  EXPECT_DOUBLE_EQ(tr.offset(), 0.0);  // a stopped window does not count
  const auto sent = run.pieces.size();
  const auto t = std::move(tr).finish(run.on_progress(), run.on_piece(), true);
  EXPECT_EQ(run.pieces.size(), sent);  // nothing more is sent
  ASSERT_EQ(t.paragraphs.size(), 1u);
  EXPECT_EQ(t.paragraphs[0].speaker, 0u);
  EXPECT_DOUBLE_EQ(t.processed, 0.0);
}

}  // namespace
