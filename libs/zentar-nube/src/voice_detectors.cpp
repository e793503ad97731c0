#include <speex/speex_preprocess.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "zentar/base/wav.hpp"
#include "zentar/nube/voice.hpp"

namespace zentar::nube {
namespace {

class SpeexDetector : public VoiceDetector {
 public:
  SpeexDetector() : state_(speex_preprocess_state_init(static_cast<int>(FRAME), 16000)) {
    int on = 1;
    speex_preprocess_ctl(state_, SPEEX_PREPROCESS_SET_VAD, &on);
  }
  ~SpeexDetector() override { speex_preprocess_state_destroy(state_); }
  SpeexDetector(const SpeexDetector&) = delete;
  SpeexDetector& operator=(const SpeexDetector&) = delete;

  float probability(std::span<const float, FRAME> frame) override {
    std::array<spx_int16_t, FRAME> pcm{};
    for (std::size_t i = 0; i < FRAME; ++i) pcm[i] = base::to_pcm16(frame[i]);
    speex_preprocess_run(state_, pcm.data());
    int percent = 0;
    speex_preprocess_ctl(state_, SPEEX_PREPROCESS_GET_PROB, &percent);
    return static_cast<float>(percent) / 100.0f;
  }

 private:
  SpeexPreprocessState* state_;
};

// Speech stands well above the background: the floor follows the quietest
// frames at once and rises only slowly, so steady noise is learnt while words
// are not. A short hangover keeps the weak ends of words. It measured better
// than Speex's detector on Spanish speech with silence and with white, pink
// and brown noise (Speex called much of the noise speech), so it is the default.
class FloorDetector : public VoiceDetector {
 public:
  float probability(std::span<const float, FRAME> frame) override {
    // Pre-emphasis: rumble and hum carry much energy and little speech.
    double energy = 0.0;
    for (float x : frame) {
      const double v = std::isnan(x) ? 0.0 : static_cast<double>(x);
      const double y = v - 0.95 * previous_;
      previous_ = v;
      energy += y * y;
    }
    const double db = 10.0 * std::log10(energy / FRAME + 1e-12);
    if (first_) {
      floor_ = db;
      first_ = false;
    }
    if (db < floor_) {
      floor_ = db;
    } else {
      floor_ += kRisePerFrame;
    }
    const bool loud = db > kSilence && db - floor_ > kMargin;
    if (loud) {
      hang_ = kHangover;
      return 1.0f;
    }
    if (hang_ > 0) {
      --hang_;
      return 0.75f;
    }
    return 0.0f;
  }

 private:
  static constexpr double kRisePerFrame = 0.02;  // about 1.25 dB a second
  static constexpr double kMargin = 9.0;         // dB above the floor
  static constexpr double kSilence = -55.0;      // dBFS below which nothing is speech
  static constexpr int kHangover = 6;            // frames (about 0.1 s)
  bool first_ = true;
  double previous_ = 0.0;
  double floor_ = 0.0;
  int hang_ = 0;
};

}  // namespace

std::unique_ptr<VoiceDetector> speex_detector() { return std::make_unique<SpeexDetector>(); }
std::unique_ptr<VoiceDetector> floor_detector() { return std::make_unique<FloorDetector>(); }

std::vector<NamedDetector> detectors() {
  return {{"speex", speex_detector}, {"floor", floor_detector}};
}

const DetectorFactory& default_detector() {
  static const DetectorFactory chosen = floor_detector;
  return chosen;
}

}  // namespace zentar::nube
