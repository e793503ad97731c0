#pragma once
// Sample conversions shared by capture on demand and the pre-opened
// microphone: one buffer of any accepted format to one mono float block.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "zentar/audio/capture.hpp"
#include "zentar/audio/host.hpp"

namespace zentar::audio {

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

}  // namespace zentar::audio
