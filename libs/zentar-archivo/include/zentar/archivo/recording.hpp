#pragma once
// An audio or video file read as 16 kHz mono float blocks, one packet at a
// time, through FFmpeg's containers and codecs (Opus through libopus).
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentar::archivo {

// The process-wide codec registry: FFmpeg's decoders of the codecs we read,
// with libopus registered for Opus.
class Codecs {
 public:
  struct Impl;
  explicit Codecs(std::unique_ptr<Impl> impl);
  ~Codecs();
  // Codec names as FFmpeg spells them ("flac", "mp3", "opus", "pcm_s16le").
  bool has(std::string_view codec) const;
  // The decoder registered for a codec: "libopus" for Opus, else FFmpeg's own.
  std::string decoder(std::string_view codec) const;
  const Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Built on the first call (once, whichever thread comes first).
const Codecs& codecs();

class Recording {
 public:
  struct State;

  // Ready to read, or one of the Spanish messages for the user.
  static std::expected<Recording, std::string> open(const std::filesystem::path& path);

  Recording(Recording&&) noexcept;
  Recording& operator=(Recording&&) noexcept;
  ~Recording();

  // A block (never empty), none at the end of the stream (and at every later
  // call), or a Spanish message; after a message the caller stops reading.
  std::expected<std::optional<std::vector<float>>, std::string> next_block();

  // The chosen track's length in seconds, when the container tells it.
  std::optional<double> duration() const;

  // Set once the end has been returned when reading ended before the whole
  // recording was decoded (cut short of the length the track states, the
  // format changing midway, damaged packets, none decodable): the Spanish
  // reason, so the transcript is not taken as whole. A file that states no
  // length and ends cleanly is whole.
  const std::optional<std::string>& stopped_early() const;

 private:
  explicit Recording(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace zentar::archivo
