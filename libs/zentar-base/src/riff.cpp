#include "zentar/base/riff.hpp"

namespace zentar::base {

std::uint16_t read_le16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

std::uint32_t read_le32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(read_le16(b, at)) | static_cast<std::uint32_t>(read_le16(b, at + 2)) << 16;
}

std::optional<Pcm16> parse_wav16(std::string_view b) {
  if (b.size() < 12 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WAVE") return std::nullopt;
  std::uint16_t format = 0, bits = 0;
  Pcm16 out;
  for (std::size_t at = 12; at + 8 <= b.size();) {
    const std::string_view id = b.substr(at, 4);
    const std::size_t size = read_le32(b, at + 4), body = at + 8;
    if (size > b.size() - body) return std::nullopt;
    if (id == "fmt " && size >= 16) {
      format = read_le16(b, body);
      out.channels = read_le16(b, body + 2);
      out.rate = read_le32(b, body + 4);
      bits = read_le16(b, body + 14);
    } else if (id == "data") {
      if (format != 1 || bits != 16 || out.channels == 0) return std::nullopt;
      out.samples.resize(size / 2 / out.channels * out.channels);
      for (std::size_t i = 0; i < out.samples.size(); ++i)
        out.samples[i] = static_cast<std::int16_t>(read_le16(b, body + 2 * i));
      return out;
    }
    at = body + size + (size & 1);
  }
  return std::nullopt;
}

}  // namespace zentar::base
