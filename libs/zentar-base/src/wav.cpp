#include "zentar/base/wav.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace zentar::base {

std::uint16_t read_le16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

std::uint32_t read_le32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(read_le16(b, at)) | static_cast<std::uint32_t>(read_le16(b, at + 2)) << 16;
}

namespace {

void put32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put16(std::uint8_t* at, std::uint16_t v) {
  at[0] = static_cast<std::uint8_t>(v);
  at[1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace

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

std::int16_t to_pcm16(float x) {
  if (x < -1.0f) x = -1.0f;
  if (x > 1.0f) x = 1.0f;
  const float scaled = x * 32767.0f;
  if (std::isnan(scaled)) return 0;
  return static_cast<std::int16_t>(scaled);  // truncation toward zero
}

std::vector<std::uint8_t> encode_wav16(std::span<const float> samples, std::uint32_t rate) {
  const std::uint64_t n = samples.size();
  constexpr std::uint64_t top = std::numeric_limits<std::uint32_t>::max();
  const std::uint32_t data_size = n < (std::uint64_t{1} << 31) ? static_cast<std::uint32_t>(2 * n) : static_cast<std::uint32_t>(top);
  const std::uint64_t riff = static_cast<std::uint64_t>(data_size) + 36;
  std::array<std::uint8_t, 44> header{};
  std::uint8_t* p = header.data();
  std::memcpy(p, "RIFF", 4);
  put32(p + 4, riff > top ? static_cast<std::uint32_t>(top) : static_cast<std::uint32_t>(riff));
  std::memcpy(p + 8, "WAVEfmt ", 8);
  put32(p + 16, 16);
  put16(p + 20, 1);
  put16(p + 22, 1);
  put32(p + 24, rate);
  put32(p + 28, 2 * rate);
  put16(p + 32, 2);
  put16(p + 34, 16);
  std::memcpy(p + 36, "data", 4);
  put32(p + 40, data_size);
  std::vector<std::uint8_t> out(header.size() + 2 * n);
  std::copy(header.begin(), header.end(), out.begin());
  std::uint8_t* q = out.data() + header.size();
  for (float x : samples) {
    put16(q, static_cast<std::uint16_t>(to_pcm16(x)));
    q += 2;
  }
  return out;
}

}  // namespace zentar::base
