#include "zentar/testing/speech.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/wait.h>

namespace zentar::testing {
namespace {

std::uint32_t le32(const std::string& s, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

bool run(const std::string& command) {
  const int rc = std::system((command + " >/dev/null 2>&1").c_str());
  return rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

std::optional<std::vector<float>> read_wav16(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) return std::nullopt;
  unsigned channels = 0, bits = 0;
  for (std::size_t at = 12; at + 8 <= b.size();) {
    const std::string id = b.substr(at, 4);
    const std::size_t size = le32(b, at + 4), body = at + 8;
    if (size > b.size() - body) return std::nullopt;
    if (id == "fmt ") {
      channels = static_cast<unsigned char>(b[body + 2]) | static_cast<unsigned char>(b[body + 3]) << 8;
      bits = static_cast<unsigned char>(b[body + 14]) | static_cast<unsigned char>(b[body + 15]) << 8;
    } else if (id == "data") {
      if (bits != 16 || channels == 0) return std::nullopt;
      std::vector<float> out;
      for (std::size_t i = body; i + 2 * channels <= body + size; i += 2 * channels) {
        float sum = 0.0f;
        for (unsigned c = 0; c < channels; ++c) {
          const auto v = static_cast<std::int16_t>(static_cast<unsigned char>(b[i + 2 * c]) |
                                                   static_cast<unsigned char>(b[i + 2 * c + 1]) << 8);
          sum += static_cast<float>(v) / 32768.0f;
        }
        out.push_back(sum / static_cast<float>(channels));
      }
      return out;
    }
    at = body + size + (size & 1);
  }
  return std::nullopt;
}

std::optional<std::vector<float>> spoken(const std::filesystem::path& dir, const std::string& text, double before,
                                         double after) {
  const auto raw = dir / "espeak.wav";
  const auto out = dir / "speech16.wav";
  if (!run("espeak-ng -v es -s 150 -w " + quoted(raw.string()) + " " + quoted(text))) return std::nullopt;
  if (!run("sox " + quoted(raw.string()) + " -r 16000 -c 1 -b 16 " + quoted(out.string()) + " pad " +
           std::to_string(before) + " " + std::to_string(after)))
    return std::nullopt;
  return read_wav16(out);
}

std::optional<std::vector<float>> noise(const std::filesystem::path& dir, const std::string& kind, double seconds,
                                        double amplitude) {
  const auto out = dir / ("noise-" + kind + ".wav");
  if (!run("sox -n -r 16000 -c 1 -b 16 " + quoted(out.string()) + " synth " + std::to_string(seconds) + " " + kind +
           " vol " + std::to_string(amplitude)))
    return std::nullopt;
  return read_wav16(out);
}

}  // namespace zentar::testing
