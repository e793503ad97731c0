#include "zentar/test_support/speech.hpp"

#include "zentar/base/wav.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/wait.h>

namespace zentar::test_support {
namespace {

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
  const auto pcm = base::parse_wav16(b);
  if (!pcm) return std::nullopt;
  // Mixed down to mono.
  std::vector<float> out;
  out.reserve(pcm->samples.size() / pcm->channels);
  for (std::size_t i = 0; i + pcm->channels <= pcm->samples.size(); i += pcm->channels) {
    float sum = 0.0f;
    for (std::size_t c = 0; c < pcm->channels; ++c) sum += static_cast<float>(pcm->samples[i + c]) / 32768.0f;
    out.push_back(sum / static_cast<float>(pcm->channels));
  }
  return out;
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

}  // namespace zentar::test_support
