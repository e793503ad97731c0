#pragma once
// Voiced pieces for the server: which stretches of a 16 kHz mono recording are
// worth sending, and how a long one is cut. Everything here is a pure function
// over samples in [-1, 1]; each analysis uses a detector of its own.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace zentar::nube {

inline constexpr std::size_t FRAME = 256;  // 16 ms at 16 kHz

// A voice activity detector: frames of exactly FRAME samples, given in order;
// its state carries over from one frame to the next. Contract: one detector
// per analysis and per thread (make a fresh one through a DetectorFactory);
// it never fails, any input (NaN included) gives a probability.
class VoiceDetector {
 public:
  virtual ~VoiceDetector() = default;
  // Probability of speech in [0, 1].
  virtual float probability(std::span<const float, FRAME> frame) = 0;
};

using DetectorFactory = std::function<std::unique_ptr<VoiceDetector>()>;

// Speex's preprocessor detector (libspeexdsp).
std::unique_ptr<VoiceDetector> speex_detector();
// Our own: frame energy against a tracked noise floor, with a short hangover.
std::unique_ptr<VoiceDetector> floor_detector();

struct NamedDetector {
  std::string_view name;
  DetectorFactory make;
};
// Every detector available, for measurement.
std::vector<NamedDetector> detectors();
// The detector that measured best on speech with silence and noise.
const DetectorFactory& default_detector();

// One flag per whole frame: probability >= 0.5 (NaN counts as unvoiced).
std::vector<bool> voiced_frames(std::span<const float> samples, const DetectorFactory& detector = default_detector());

struct Prepared {
  std::vector<std::vector<float>> pieces;
  double seconds = 0.0;  // total length of the pieces at 16 kHz
};

// None when the recording has 4 voiced frames or fewer; otherwise trimmed to
// the voice (0.3 s before, 0.5 s after), cut into pieces of at most 120 s and
// filtered to the pieces with voice of their own.
std::optional<Prepared> prepare(std::span<const float> samples, const DetectorFactory& detector = default_detector());

// Pieces of at most 120 s, each long one cut in the middle of its quietest
// 0.1 s window between 90 s and 120 s from its start.
std::vector<std::vector<float>> pieces(std::span<const float> samples);

// The pieces with more than 4 voiced frames, in order.
std::vector<std::vector<float>> with_voice(std::vector<std::vector<float>> pieces,
                                           const DetectorFactory& detector = default_detector());

struct SampleRange {
  std::size_t start = 0;
  std::size_t end = 0;  // exclusive
  bool operator==(const SampleRange&) const = default;
};

// Voiced stretches as padded sample ranges, pauses up to `gap` seconds bridged.
std::vector<SampleRange> voice_stretches(std::span<const float> samples, double gap,
                                         const DetectorFactory& detector = default_detector());

}  // namespace zentar::nube
