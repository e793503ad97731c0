#include "zentar/nube/voice.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zentar::nube {
namespace {

// A detector that reads the frame's loudness, so tests decide exactly which
// frames are voiced: a frame is voiced when any sample reaches 0.5.
class PeakDetector : public VoiceDetector {
 public:
  float probability(std::span<const float, FRAME> frame) override {
    float peak = 0.0f;
    for (float x : frame) peak = std::max(peak, std::abs(x));
    return peak >= 0.5f ? 1.0f : 0.0f;
  }
};
const DetectorFactory peak = [] { return std::make_unique<PeakDetector>(); };

std::vector<float> with_frames(std::size_t samples, std::initializer_list<std::size_t> voiced) {
  std::vector<float> v(samples, 0.0f);
  for (std::size_t f : voiced) std::fill_n(v.begin() + static_cast<std::ptrdiff_t>(f * FRAME), FRAME, 0.9f);
  return v;
}

TEST(VoicedFrames, WholeFramesOnlyAndThresholdAtHalf) {
  struct Fixed : VoiceDetector {
    std::vector<float> p;
    std::size_t i = 0;
    float probability(std::span<const float, FRAME>) override { return p[i++]; }
  };
  const DetectorFactory fixed = [] {
    auto d = std::make_unique<Fixed>();
    d->p = {0.5f, 0.49999f, std::numeric_limits<float>::quiet_NaN(), 1.0f};
    return d;
  };
  EXPECT_EQ(voiced_frames(std::vector<float>(4 * FRAME + 255), fixed), (std::vector<bool>{true, false, false, true}));
  EXPECT_TRUE(voiced_frames(std::vector<float>(255), fixed).empty());
}

TEST(Prepare, TooLittleVoiceGivesNone) {
  EXPECT_FALSE(prepare(std::vector<float>(200, 0.9f), peak).has_value());
  EXPECT_FALSE(prepare(with_frames(100 * FRAME, {10, 20, 30, 40}), peak).has_value());
  EXPECT_TRUE(prepare(with_frames(100 * FRAME, {10, 20, 30, 40, 50}), peak).has_value());
}

TEST(Prepare, TrimsWithMarginsAndKeepsATailShorterThanAFrame) {
  struct Case {
    std::size_t first, last, n;
    std::size_t want_start, want_end;
  } cases[] = {
      {0, 60, 200 * FRAME, 0, 60 * FRAME + 8256},
      {18, 60, 200 * FRAME, 0, 60 * FRAME + 8256},
      {19, 60, 200 * FRAME, 64, 60 * FRAME + 8256},
      {40, 99, 100 * FRAME + 100, 40 * FRAME - 4800, 100 * FRAME + 100},  // the tail reaches the end
  };
  for (const auto& c : cases) {
    auto input = with_frames(c.n, {c.first, c.first + 1, c.first + 2, c.last - 1, c.last});
    input[c.want_start] = 0.001f;  // mark the first kept sample
    auto p = prepare(input, peak);
    ASSERT_TRUE(p.has_value());
    ASSERT_EQ(p->pieces.size(), 1u);
    EXPECT_EQ(p->pieces[0].size(), c.want_end - c.want_start) << c.first;
    EXPECT_EQ(p->pieces[0][0], 0.001f);
    EXPECT_DOUBLE_EQ(p->seconds, static_cast<double>(c.want_end - c.want_start) / 16000.0);
  }
}

TEST(Prepare, PiecesWithoutVoiceOfTheirOwnAreDropped) {
  // Voice in the first 60 s and one frame at 125 s: the trimmed recording is
  // cut in two, and the second piece has too little voice of its own.
  std::vector<float> input(130 * 16000, 0.0f);
  for (std::size_t f = 0; f < 60 * 16000 / FRAME; f += 10) std::fill_n(input.begin() + f * FRAME, FRAME, 0.9f);
  std::fill_n(input.begin() + 7812 * FRAME, FRAME, 0.9f);
  auto p = prepare(input, peak);
  ASSERT_TRUE(p.has_value());
  ASSERT_EQ(p->pieces.size(), 1u);
  EXPECT_EQ(p->pieces[0].size(), 1440800u);
  EXPECT_DOUBLE_EQ(p->seconds, static_cast<double>(p->pieces[0].size()) / 16000.0);

  // Every piece failing its own check gives an empty Prepared, not none.
  struct Once : VoiceDetector {
    std::size_t i = 0;
    float probability(std::span<const float, FRAME>) override { return i++ < 5 ? 1.0f : 0.0f; }
  };
  int made = 0;
  const DetectorFactory first_call_only = [&made]() -> std::unique_ptr<VoiceDetector> {
    if (made++ == 0) return std::make_unique<Once>();
    return std::make_unique<PeakDetector>();
  };
  auto empty = prepare(std::vector<float>(50 * FRAME, 0.0f), first_call_only);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->pieces.empty());
  EXPECT_EQ(empty->seconds, 0.0);
}

TEST(Pieces, CutsAtTheQuietestWindow) {
  EXPECT_TRUE(pieces({}).empty());
  struct Case {
    const char* what;
    std::size_t n;
    std::function<void(std::vector<float>&)> shape;
    std::vector<std::size_t> sizes;
  } cases[] = {
      {"exactly 120 s", 1920000, [](auto&) {}, {1920000}},
      {"digital silence: earliest window", 1920001, [](auto&) {}, {1440800, 480001 - 800}},
      {"quiet window at 100 s", 1920001,
       [](auto& v) {
         std::fill(v.begin(), v.end(), 0.1f);
         std::fill_n(v.begin() + 1600000, 1600, 0.0f);
       },
       {1600800, 320001 - 800}},
      {"NaN everywhere: cut at the limit", 1920001,
       [](auto& v) { std::fill(v.begin(), v.end(), std::numeric_limits<float>::quiet_NaN()); }, {1920000, 1}},
      {"three pieces", 4000000, [](auto&) {}, {1440800, 1440800, 4000000 - 2 * 1440800}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<float> v(c.n, 0.0f);
    c.shape(v);
    const auto got = pieces(v);
    std::vector<std::size_t> sizes;
    for (const auto& p : got) sizes.push_back(p.size());
    EXPECT_EQ(sizes, c.sizes);
  }
  // The pieces are the input, in order and without gaps.
  std::vector<float> ramp(2000000);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i % 1000) / 1000.0f;
  const auto got = pieces(ramp);
  std::vector<float> joined;
  for (const auto& p : got) joined.insert(joined.end(), p.begin(), p.end());
  EXPECT_EQ(joined, ramp);
}

TEST(VoiceStretches, BridgesPausesUpToTheGapAndMergesTouchingRanges) {
  const std::size_t n = 1000 * FRAME + 10;
  struct Case {
    const char* what;
    std::vector<float> input;
    double gap;
    std::vector<SampleRange> want;
  } cases[] = {
      {"short input", std::vector<float>(255, 0.9f), 1.5, {}},
      {"pause of 94 frames bridged", with_frames(n, {100, 195}), 1.5, {{100 * FRAME - 4800, 195 * FRAME + 8256}}},
      {"pause of 95 frames splits", with_frames(n, {100, 196}), 1.5,
       {{100 * FRAME - 4800, 100 * FRAME + 8256}, {196 * FRAME - 4800, 196 * FRAME + 8256}}},
      {"gap 0, 50-frame pause: margins merge", with_frames(n, {100, 151}), 0.0,
       {{100 * FRAME - 4800, 151 * FRAME + 8256}}},
      {"gap 0, 51-frame pause: two", with_frames(n, {100, 152}), 0.0,
       {{100 * FRAME - 4800, 100 * FRAME + 8256}, {152 * FRAME - 4800, 152 * FRAME + 8256}}},
      {"negative gap acts as 0", with_frames(n, {100, 152}), -3.0,
       {{100 * FRAME - 4800, 100 * FRAME + 8256}, {152 * FRAME - 4800, 152 * FRAME + 8256}}},
      {"NaN gap acts as 0", with_frames(n, {100, 152}), std::nan(""),
       {{100 * FRAME - 4800, 100 * FRAME + 8256}, {152 * FRAME - 4800, 152 * FRAME + 8256}}},
      {"start clipped to 0, end clipped to n", with_frames(n, {3, 999}), 1e300, {{0, n}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(voice_stretches(c.input, c.gap, peak), c.want);
  }
}

}  // namespace
}  // namespace zentar::nube
