#pragma once
// Reading 16-bit PCM WAV files: the stand-in microphone plays them and tests
// check what was sent.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zentar::base {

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

}  // namespace zentar::base
