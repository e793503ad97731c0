#pragma once
// 16-bit PCM WAV files, both ways: reading them (the stand-in microphone plays
// them, tests check what was sent) and writing float samples as the server
// expects them. Pure functions: any thread may call them.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace zentar::base {

// Little-endian numbers at a byte offset (the caller checks the length).
std::uint16_t read_le16(std::string_view bytes, std::size_t at);
std::uint32_t read_le32(std::string_view bytes, std::size_t at);

struct Pcm16 {
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::vector<std::int16_t> samples;  // interleaved
};

// The samples of a RIFF/WAVE text holding 16-bit PCM; nothing for any other
// format or a damaged file.
std::optional<Pcm16> parse_wav16(std::string_view bytes);

// One sample in [-1, 1] as 16-bit PCM: clamped, scaled by 32767 and truncated
// toward zero; NaN gives 0.
std::int16_t to_pcm16(float sample);

// A canonical 44-byte-header mono 16-bit PCM WAV file of the samples
// (converted by to_pcm16). The header's sizes saturate at 4 GiB.
std::vector<std::uint8_t> encode_wav16(std::span<const float> samples, std::uint32_t rate);

}  // namespace zentar::base
