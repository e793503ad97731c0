#pragma once
// Microphone capture on demand (the microphone test): a device chosen by its
// exact name, or the default input, delivered as mono float blocks with their
// level. The block-making steps here are shared with the pre-opened microphone.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "zentar/audio/host.hpp"
#include "zentar/base/channel.hpp"

namespace zentar::audio {

// One block of recorded audio. Its receiver wipes the samples before release.
struct AudioChunk {
  std::vector<float> samples;  // one value per frame, the frame's channels averaged
  std::uint32_t rate = 0;      // the stream's sample rate
  float level = 0.0f;          // RMS of samples; 0 without samples
};

// One sample as a 32-bit float: i16 and u16 by 2^-15, i32 by 2^-31 after
// rounding to float, f32 unchanged.
inline float to_float(float v) { return v; }
inline float to_float(std::int16_t v) { return static_cast<float>(v) * 0x1p-15f; }
inline float to_float(std::int32_t v) { return static_cast<float>(v) * 0x1p-31f; }
inline float to_float(std::uint16_t v) { return static_cast<float>(static_cast<int>(v) - 32768) * 0x1p-15f; }

// Interleaved samples to one float per frame: the frame's converted samples
// summed in order and divided by the channel count (0 counts as 1), also for
// a shorter last frame.
template <class T>
std::vector<float> mono(std::span<const T> samples, std::uint16_t channels) {
  const std::size_t n = channels == 0 ? 1 : channels;
  const float divisor = static_cast<float>(n);
  std::vector<float> out;
  out.reserve((samples.size() + n - 1) / n);
  for (std::size_t at = 0; at < samples.size(); at += n) {
    float sum = 0.0f;
    const std::size_t end = std::min(samples.size(), at + n);
    for (std::size_t i = at; i < end; ++i) sum += to_float(samples[i]);
    out.push_back(sum / divisor);
  }
  return out;
}

// Root mean square in 32-bit float arithmetic; 0 for no samples.
float level(std::span<const float> samples);

template <class T>
AudioChunk make_chunk(std::span<const T> samples, std::uint16_t channels, std::uint32_t rate) {
  AudioChunk chunk;
  chunk.samples = mono(samples, channels);
  chunk.rate = rate;
  chunk.level = level(chunk.samples);
  return chunk;
}

// The sample type of a stream for a device's default format; none for the
// formats that are not accepted.
enum class SampleType { I16, I32, U16, F32 };
std::optional<SampleType> sample_type(SampleFormat format);

// Builds a data callback of the given type that turns each buffer into one
// block and sends it (dropping it when nobody receives any more).
DataCallback block_callback(SampleType type, std::uint16_t channels, std::uint32_t rate,
                            base::Sender<AudioChunk> blocks);

struct Waits {
  std::chrono::milliseconds start{5000};
  std::chrono::milliseconds stop_ack{2000};
};

struct Started;

// A running capture. Dropping it stops the capture and waits for its thread.
class Capture {
 public:
  // With a name: the input device whose name is exactly that text; without:
  // the default input. Waits at most `waits.start` for the device to open.
  static std::expected<Started, std::string> start(std::optional<std::string> name,
                                                   std::shared_ptr<Host> host = default_host(), Waits waits = {});

  Capture(Capture&&) noexcept = default;
  Capture& operator=(Capture&&) = delete;
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  ~Capture();

  // The recorded device's name; empty when it could not be read.
  const std::string& name() const { return name_; }

 private:
  Capture(base::Sender<std::monostate> stop, std::string name, std::thread thread)
      : stop_(std::move(stop)), name_(std::move(name)), thread_(std::move(thread)) {}

  base::Sender<std::monostate> stop_;
  std::string name_;
  std::thread thread_;
};

struct Started {
  Capture capture;
  base::Receiver<AudioChunk> blocks;
  base::Receiver<std::string> errors;
};

}  // namespace zentar::audio
