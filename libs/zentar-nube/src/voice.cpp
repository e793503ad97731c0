#include "zentar/nube/voice.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zentar::nube {
namespace {

constexpr std::size_t MIN_VOICED = 5;  // 4 voiced frames or fewer count as no voice
constexpr std::size_t LEAD = 4800;     // 0.3 s kept before the first voiced frame
constexpr std::size_t TAIL = 8256;     // end of the last voiced frame plus 0.5 s
constexpr std::size_t LONGEST = 1920000;
constexpr std::size_t SEARCH_FROM = 1440000;
constexpr std::size_t WINDOW = 1600;
constexpr double RATE = 16000.0;

std::size_t count_voiced(const std::vector<bool>& flags) {
  return static_cast<std::size_t>(std::count(flags.begin(), flags.end(), true));
}

std::size_t padded_start(std::size_t frame) { return FRAME * frame < LEAD ? 0 : FRAME * frame - LEAD; }
std::size_t padded_end(std::size_t frame, std::size_t n) { return std::min(n, FRAME * frame + TAIL); }

}  // namespace

std::vector<bool> voiced_frames(std::span<const float> samples, const DetectorFactory& detector) {
  const std::size_t frames = samples.size() / FRAME;
  std::vector<bool> flags;
  flags.reserve(frames);
  if (frames == 0) return flags;
  auto vad = detector();
  for (std::size_t k = 0; k < frames; ++k) {
    const float p = vad->probability(std::span<const float, FRAME>(samples.data() + k * FRAME, FRAME));
    flags.push_back(p >= 0.5f);  // false for NaN
  }
  return flags;
}

std::vector<std::vector<float>> pieces(std::span<const float> samples) {
  std::vector<std::vector<float>> out;
  const std::size_t n = samples.size();
  if (n == 0) return out;
  auto copy = [&](std::size_t from, std::size_t to) {
    out.emplace_back(samples.begin() + static_cast<std::ptrdiff_t>(from), samples.begin() + static_cast<std::ptrdiff_t>(to));
  };
  std::size_t h = 0;
  while (n - h > LONGEST) {
    const std::size_t limit = std::min(n, h + LONGEST);
    std::optional<std::size_t> best;
    float best_energy = 0.0f;
    for (std::size_t w = h + SEARCH_FROM; w + WINDOW <= limit; w += WINDOW) {
      float energy = 0.0f;
      for (std::size_t i = w; i < w + WINDOW; ++i) energy += samples[i] * samples[i];
      // Strictly lower wins, so ties keep the earliest; NaN never compares lower.
      if (!best ? !std::isnan(energy) : energy < best_energy) {
        best = w;
        best_energy = energy;
      }
    }
    const std::size_t cut = best ? *best + WINDOW / 2 : limit;
    copy(h, cut);
    h = cut;
  }
  copy(h, n);
  return out;
}

std::vector<std::vector<float>> with_voice(std::vector<std::vector<float>> list, const DetectorFactory& detector) {
  std::vector<std::vector<float>> kept;
  for (auto& piece : list)
    if (count_voiced(voiced_frames(piece, detector)) >= MIN_VOICED) kept.push_back(std::move(piece));
  return kept;
}

std::optional<Prepared> prepare(std::span<const float> samples, const DetectorFactory& detector) {
  const std::vector<bool> flags = voiced_frames(samples, detector);
  if (count_voiced(flags) < MIN_VOICED) return std::nullopt;
  const auto first = static_cast<std::size_t>(std::find(flags.begin(), flags.end(), true) - flags.begin());
  const auto last = flags.size() - 1 - static_cast<std::size_t>(std::find(flags.rbegin(), flags.rend(), true) - flags.rbegin());
  const std::size_t start = padded_start(first);
  const std::size_t end = padded_end(last, samples.size());
  Prepared out;
  out.pieces = with_voice(pieces(samples.subspan(start, end - start)), detector);
  std::size_t total = 0;
  for (const auto& p : out.pieces) total += p.size();
  out.seconds = static_cast<double>(total) / RATE;
  return out;
}

std::vector<SampleRange> voice_stretches(std::span<const float> samples, double gap, const DetectorFactory& detector) {
  const std::vector<bool> flags = voiced_frames(samples, detector);
  const std::size_t frames = flags.size();
  const double seconds = std::isnan(gap) ? 0.0 : std::max(gap, 0.0);
  const double wanted = seconds * RATE;
  constexpr double top = static_cast<double>(std::numeric_limits<std::size_t>::max());
  const std::size_t gap_samples = wanted >= top ? std::numeric_limits<std::size_t>::max() : static_cast<std::size_t>(wanted);
  const std::size_t g = gap_samples / FRAME + (gap_samples % FRAME != 0 ? 1 : 0);

  std::vector<SampleRange> out;
  std::size_t i = 0;
  while (i < frames) {
    if (!flags[i]) {
      ++i;
      continue;
    }
    std::size_t last = i;
    std::size_t j = i;
    for (; j < frames; ++j) {
      if (flags[j]) {
        last = j;
      } else if (j - last > g) {
        break;
      }
    }
    const SampleRange range{padded_start(i), padded_end(last, samples.size())};
    if (!out.empty() && range.start <= out.back().end) {
      out.back().end = range.end;
    } else {
      out.push_back(range);
    }
    i = j;
  }
  return out;
}

}  // namespace zentar::nube
