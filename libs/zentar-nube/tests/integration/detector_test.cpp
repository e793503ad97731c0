// Speech from espeak-ng placed between silences, with and without sox noise:
// every detector is measured frame by frame against where the clean speech
// really is, and the product's detector must be the best of them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "zentar/nube/voice.hpp"
#include "zentar/test_support/files.hpp"
#include "zentar/test_support/speech.hpp"

namespace zentar::nube {
namespace {

constexpr const char* kText =
    "El paciente refiere dolor abdominal desde hace tres días. Presenta fiebre de treinta y ocho grados. "
    "Se indica acetaminofén quinientos miligramos cada ocho horas.";

// Frames where the clean speech is louder than -40 dBFS.
std::vector<bool> truth(const std::vector<float>& clean) {
  std::vector<bool> out;
  for (std::size_t k = 0; k + FRAME <= clean.size(); k += FRAME) {
    double e = 0.0;
    for (std::size_t i = k; i < k + FRAME; ++i) e += static_cast<double>(clean[i]) * clean[i];
    out.push_back(std::sqrt(e / FRAME) > 0.01);
  }
  return out;
}

struct Score {
  double hits = 0.0;          // share of speech frames found
  double false_alarms = 0.0;  // share of other frames called speech
  double balanced() const { return (hits + 1.0 - false_alarms) / 2.0; }
};

Score score(const std::vector<bool>& want, const std::vector<bool>& got) {
  double speech = 0, other = 0, hit = 0, alarm = 0;
  for (std::size_t i = 0; i < want.size() && i < got.size(); ++i) {
    if (want[i]) {
      ++speech;
      hit += got[i];
    } else {
      ++other;
      alarm += got[i];
    }
  }
  return {speech > 0 ? hit / speech : 0.0, other > 0 ? alarm / other : 0.0};
}

TEST(Detectors, TheDefaultMeasuresBestOnSpeechWithSilenceAndNoise) {
  test_support::TempDir dir;
  const auto clean = test_support::spoken(dir.path(), kText, 2.0, 2.0);
  ASSERT_TRUE(clean.has_value()) << "espeak-ng and sox are needed";
  const double seconds = static_cast<double>(clean->size()) / 16000.0 + 1.0;
  struct Condition {
    std::string name;
    std::vector<float> samples;
  };
  std::vector<Condition> conditions{{"silence", *clean}};
  for (auto [kind, amplitude] : {std::pair{"whitenoise", 0.02}, {"pinknoise", 0.05}, {"brownnoise", 0.1}}) {
    const auto n = test_support::noise(dir.path(), kind, seconds, amplitude);
    ASSERT_TRUE(n.has_value());
    std::vector<float> mixed = *clean;
    for (std::size_t i = 0; i < mixed.size() && i < n->size(); ++i) mixed[i] += (*n)[i];
    conditions.push_back({std::string(kind) + " " + std::to_string(amplitude), std::move(mixed)});
  }
  const auto want = truth(*clean);

  double best = -1.0, chosen = -1.0;
  for (const auto& d : detectors()) {
    double total = 0.0;
    for (const auto& c : conditions) {
      const Score s = score(want, voiced_frames(c.samples, d.make));
      std::printf("detector %-6s %-18s hits %.3f false alarms %.3f balanced %.3f\n", std::string(d.name).c_str(),
                  c.name.c_str(), s.hits, s.false_alarms, s.balanced());
      total += s.balanced();
    }
    const double mean = total / static_cast<double>(conditions.size());
    std::printf("detector %-6s mean balanced accuracy %.3f\n", std::string(d.name).c_str(), mean);
    best = std::max(best, mean);
    if (voiced_frames(conditions[1].samples, d.make) == voiced_frames(conditions[1].samples)) chosen = mean;
  }
  EXPECT_EQ(chosen, best);
  EXPECT_GT(chosen, 0.75);
}

TEST(Prepare, SpeechBetweenSilencesIsTrimmedToTheVoice) {
  test_support::TempDir dir;
  const auto clean = test_support::spoken(dir.path(), kText, 3.0, 3.0);
  ASSERT_TRUE(clean.has_value());
  const auto p = prepare(*clean);
  ASSERT_TRUE(p.has_value());
  ASSERT_EQ(p->pieces.size(), 1u);
  const double total = static_cast<double>(clean->size()) / 16000.0;
  EXPECT_LT(p->seconds, total - 4.0);  // most of the six seconds of silence is gone
  EXPECT_GT(p->seconds, total - 6.5);  // and none of the speech
  EXPECT_FALSE(prepare(std::vector<float>(16000 * 5, 0.0f)).has_value());
  const auto stretches = voice_stretches(*clean, 1.5);
  ASSERT_FALSE(stretches.empty());
  EXPECT_GT(stretches.front().start, 16000u * 2);
}

}  // namespace
}  // namespace zentar::nube
