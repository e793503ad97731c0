// prepare and wav on 120 s of 16 kHz audio: speech-like bursts between pauses.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "zentar/nube/voice.hpp"
#include "zentar/nube/wav.hpp"

namespace {

std::vector<float> dictation(std::size_t seconds) {
  std::vector<float> v(seconds * 16000);
  std::uint32_t noise = 12345;
  for (std::size_t i = 0; i < v.size(); ++i) {
    noise = noise * 1664525u + 1013904223u;
    const float hiss = (static_cast<float>(noise >> 8) / 16777216.0f - 0.5f) * 0.002f;
    const bool talking = (i / 16000) % 3 != 2;  // two seconds of voice, one of pause
    const double t = static_cast<double>(i) / 16000.0;
    const float voice = talking ? 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 180 * t) *
                                                             (0.6 + 0.4 * std::sin(2 * std::numbers::pi * 4 * t)))
                                : 0.0f;
    v[i] = voice + hiss;
  }
  return v;
}

void Prepare120s(benchmark::State& state) {
  const auto audio = dictation(120);
  for (auto _ : state) benchmark::DoNotOptimize(zentar::nube::prepare(audio));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * audio.size()));
}
BENCHMARK(Prepare120s)->Unit(benchmark::kMillisecond);

void Wav120s(benchmark::State& state) {
  const auto audio = dictation(120);
  for (auto _ : state) benchmark::DoNotOptimize(zentar::nube::wav(audio));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (44 + 2 * audio.size())));
}
BENCHMARK(Wav120s)->Unit(benchmark::kMillisecond);

}  // namespace
