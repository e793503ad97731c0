#pragma once
// The file transcriber: 16 kHz mono blocks in, paragraphs out. It buffers at
// most one window (620 s), finds the stretches worth sending in it (voiced
// stretches, or speaker turns), cuts them into pieces of at most 90 s and has
// the caller transcribe each piece.
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zentar/archivo/diarizer.hpp"
#include "zentar/nube/voice.hpp"

namespace zentar::archivo {

inline constexpr std::size_t WINDOW_LIMIT = 9920000;      // 620 s
inline constexpr std::size_t WINDOW_CUT_FROM = 9600000;   // 600 s
inline constexpr std::size_t QUIET_BLOCK = 1600;          // 0.1 s
inline constexpr std::size_t CUT_OFFSET = 800;            // 0.05 s
inline constexpr double VOICE_GAP = 1.5;                  // seconds
inline constexpr std::size_t TURN_GAP = 24000;            // 1.5 s
inline constexpr std::size_t RANGE_LIMIT = 1440000;       // 90 s
inline constexpr std::size_t RANGE_CUT_FROM = 1120000;    // 70 s

struct Paragraph {
  // A known-speaker index while transcribing; the final number after finish.
  std::optional<std::size_t> speaker;
  std::string text;  // never blank
  double start = 0.0;  // seconds from the start of the recording
  bool operator==(const Paragraph&) const = default;
};

// Samples [start, end) of a window.
struct Stretch {
  std::optional<std::size_t> speaker;
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const Stretch&) const = default;
};

struct Transcript {
  std::vector<Paragraph> paragraphs;
  double processed = 0.0;  // seconds of audio fully processed
};

// The time about to be worked on; false stops.
using OnProgress = std::function<bool(double)>;
// The text of one prepared piece (16 kHz, at most 120 s); none stops.
using OnPiece = std::function<std::optional<std::string>(std::span<const float>)>;

class CloudTranscriber {
 public:
  explicit CloudTranscriber(std::optional<Diarizer> diarizer = std::nullopt,
                            nube::DetectorFactory detector = nube::default_detector());
  CloudTranscriber(CloudTranscriber&&) noexcept = default;
  CloudTranscriber& operator=(CloudTranscriber&&) noexcept = default;
  ~CloudTranscriber();

  // Appends a block and processes every complete window; false when a
  // callback asked to stop.
  bool push(std::span<const float> block, const OnProgress& on_progress, const OnPiece& on_piece);
  // Processes the rest unless `stopped`, numbers the speakers, and hands
  // over the transcript. The diarizer goes with it.
  Transcript finish(const OnProgress& on_progress, const OnPiece& on_piece, bool stopped) &&;
  // One window starting at the current offset; false when asked to stop.
  bool process(std::span<const float> window, const OnProgress& on_progress, const OnPiece& on_piece);
  // Stores a paragraph from the texts of one piece when they are not blank;
  // the texts are wiped.
  void keep(std::optional<std::size_t> speaker, std::vector<std::string>& texts, double start);

  const std::vector<Paragraph>& paragraphs() const { return paragraphs_; }
  double offset() const { return offset_; }
  const std::optional<Diarizer>& diarizer() const { return diarizer_; }

 private:
  std::optional<Diarizer> diarizer_;
  nube::DetectorFactory detector_;
  std::vector<float> buffer_;
  std::vector<Paragraph> paragraphs_;
  double offset_ = 0.0;
};

// The stretches of a window of n samples from its diarized turns: joined
// across short silences, a later speaker taking over where it starts; no
// sample is covered twice.
std::vector<Stretch> stretches(std::span<const Turn> turns, std::size_t n, double offset);
// Voiced sample ranges as stretches without a speaker.
std::vector<Stretch> voice_only(std::span<const nube::SampleRange> ranges);
// The middle of the quietest 0.1 s block in [a, b), or b when none wins.
std::size_t quietest_cut(std::span<const float> samples, std::size_t a, std::size_t b);
// [start, end) pieces of a stretch, each at most 90 s, long ones cut at a
// quiet point 70 to 90 s after the piece's start.
std::vector<std::pair<std::size_t, std::size_t>> pieces(std::span<const float> stretch);
// hh:mm:ss, at least two digits each, hours without limit; negative or NaN as 0.
std::string clock(double seconds);

}  // namespace zentar::archivo
