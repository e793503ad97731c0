#pragma once
// Who speaks when across the windows of one file: sherpa-onnx's offline
// diarization inside each window, voice prints to match its local speakers
// with the speakers known from earlier windows, and the final numbering.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zentar::archivo {

struct DiarizerOptions {
  std::optional<unsigned> speakers;  // expected count, at least 1 when given
  float cluster_threshold = 0.9f;
  float match_threshold = 0.5f;
  std::int32_t threads = 2;
};

// One speaker known across windows. `print` has unit length, or is empty when
// no voice print could be computed for it.
struct Known {
  std::vector<float> print;
  double talk = 0.0;  // seconds of speech behind the print
};

struct Turn {
  double start = 0.0;  // seconds from the start of the recording
  double end = 0.0;
  std::size_t speaker = 0;  // index into the known speakers
  bool operator==(const Turn&) const = default;
};

// A segment as the segmentation gives it: seconds from the window's start and
// a speaker number that means something inside that window only.
struct Segment {
  float start = 0.0f;
  float end = 0.0f;
  std::int32_t speaker = 0;
};

// The two models behind a diarizer; sherpa-onnx in the product, given
// segments and prints in tests.
class SpeakerModels {
 public:
  virtual ~SpeakerModels() = default;
  // None when the window cannot be diarized.
  virtual std::optional<std::vector<Segment>> segments(std::span<const float> samples) = 0;
  // The raw embedding of 16 kHz samples; none when it cannot be computed.
  virtual std::optional<std::vector<float>> embed(std::span<const float> samples) = 0;
};

// Dot product over the shorter length; 0 for an empty print.
float similarity(std::span<const float> a, std::span<const float> b);
// Divides by the Euclidean length when that is above zero.
void normalize(std::vector<float>& print);

// The known index for one local speaker of a window, adding or updating a
// known speaker as the rules say. `used`: indices given to earlier local
// speakers of the same window; `talk`: the local speaker's seconds.
std::size_t identify(std::vector<Known>& known, const DiarizerOptions& options, std::span<const std::size_t> used,
                     const std::optional<std::vector<float>>& print, double talk);

// Final numbers by known index: speakers merged into more talkative similar
// ones, then numbered by first appearance (roots without one come last).
std::vector<std::size_t> final_numbers(std::span<const double> talk, std::span<const std::optional<double>> first_start,
                                       float match_threshold,
                                       const std::function<float(std::size_t, std::size_t)>& similarity);

class Diarizer {
 public:
  // The segmentation model ("segmentacion.onnx") and the voice-print model
  // ("huella.onnx") through sherpa-onnx; an English error when refused.
  static std::expected<Diarizer, std::string> create(const std::filesystem::path& segmentation,
                                                     const std::filesystem::path& voice_print, DiarizerOptions options);

  Diarizer(std::unique_ptr<SpeakerModels> models, DiarizerOptions options);

  // The turns of one window (16 kHz mono) that starts `start` seconds into
  // the recording, in segment order. Never fails; updates the known speakers.
  std::vector<Turn> window(std::span<const float> samples, double start);

  // See the free function; `first_start` by known index.
  std::vector<std::size_t> final_numbers(std::span<const std::optional<double>> first_start) const;

  const std::vector<Known>& known() const { return known_; }
  const DiarizerOptions& options() const { return options_; }

 private:
  std::optional<std::vector<float>> voice_print(std::span<const float> samples,
                                                std::span<const std::pair<double, double>> segments);

  DiarizerOptions options_;
  std::vector<Known> known_;
  std::unique_ptr<SpeakerModels> models_;
};

}  // namespace zentar::archivo
