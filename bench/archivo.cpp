// Decoding a 10-minute file, against the ffmpeg command line decoding the
// same file to 16 kHz mono (goal: at most 1.2 times its CPU time), and the file
// transcriber's windows, stretches and pieces over one hour of audio.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <ctime>
#include <map>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "zentar/archivo/recording.hpp"
#include "zentar/archivo/transcriber.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path& ten_minutes(const std::string& ext, const std::string& codec) {
  static std::map<std::string, fs::path> made;
  auto& p = made[ext];
  if (p.empty()) {
    p = fs::temp_directory_path() / ("bench-archivo-" + std::to_string(::getpid()) + "." + ext);
    const std::string cmd = "ffmpeg -nostdin -y -v error -f lavfi -i \"sine=frequency=300:sample_rate=44100:duration=600\" "
                            "-ac 2 " + codec + " '" + p.string() + "'";
    if (std::system(cmd.c_str()) != 0) std::abort();
  }
  return p;
}

// CPU seconds, so that other work on the machine does not tilt the ratio.
double own_cpu() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
double children_cpu() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  const auto secs = [](const timeval& v) { return static_cast<double>(v.tv_sec) + static_cast<double>(v.tv_usec) * 1e-6; };
  return secs(u.ru_utime) + secs(u.ru_stime);
}

void decode(benchmark::State& state, const std::string& ext, const std::string& codec) {
  const auto& file = ten_minutes(ext, codec);
  for (auto _ : state) {
    const double start = own_cpu();
    auto rec = zentar::archivo::Recording::open(file);
    std::size_t n = 0;
    while (auto b = rec->next_block()) {
      if (!*b) break;
      n += (*b)->size();
    }
    benchmark::DoNotOptimize(n);
    state.SetIterationTime(own_cpu() - start);
  }
}

void ffmpeg_cli(benchmark::State& state, const std::string& ext, const std::string& codec) {
  const auto& file = ten_minutes(ext, codec);
  const std::string cmd = "ffmpeg -nostdin -v error -i '" + file.string() + "' -ac 1 -ar 16000 -f f32le - >/dev/null";
  for (auto _ : state) {
    const double start = children_cpu();
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("ffmpeg failed");
    state.SetIterationTime(children_cpu() - start);
  }
}

BENCHMARK_CAPTURE(decode, mp3_10min, "mp3", "-c:a libmp3lame")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_CAPTURE(ffmpeg_cli, mp3_10min, "mp3", "-c:a libmp3lame")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_CAPTURE(decode, aac_m4a_10min, "m4a", "-c:a aac")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_CAPTURE(ffmpeg_cli, aac_m4a_10min, "m4a", "-c:a aac")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_CAPTURE(decode, flac_10min, "flac", "-c:a flac")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_CAPTURE(ffmpeg_cli, flac_10min, "flac", "-c:a flac")->Unit(benchmark::kMillisecond)->UseManualTime();

// Voiced when loud, so the figure is the cutting's, not a detector's.
struct Loud final : zentar::nube::VoiceDetector {
  float probability(std::span<const float, zentar::nube::FRAME> frame) override {
    float sum = 0;
    for (float v : frame) sum += std::fabs(v);
    return sum > 2.56f ? 1.0f : 0.0f;
  }
};

// Speech of 40 s between pauses of 3 s, with two speakers taking turns.
struct Alternating final : zentar::archivo::SpeakerModels {
  std::optional<std::vector<zentar::archivo::Segment>> segments(std::span<const float> samples) override {
    std::vector<zentar::archivo::Segment> out;
    const float length = static_cast<float>(samples.size()) / 16000.0f;
    int k = 0;
    for (float t = 0; t < length; t += 43.0f, ++k) out.push_back({t, std::min(t + 40.0f, length), k % 2});
    return out;
  }
  std::optional<std::vector<float>> embed(std::span<const float> samples) override {
    return std::vector<float>{samples.empty() ? 0.0f : 1.0f, 1.0f};
  }
};

void TranscriberHour(benchmark::State& state) {
  const bool speakers = state.range(0) != 0;
  std::vector<float> block(16000 * 10);
  for (auto _ : state) {
    std::optional<zentar::archivo::Diarizer> d;
    if (speakers) d.emplace(std::make_unique<Alternating>(), zentar::archivo::DiarizerOptions{});
    zentar::archivo::CloudTranscriber t(std::move(d), [] { return std::make_unique<Loud>(); });
    std::size_t pieces = 0;
    const zentar::archivo::OnProgress go = [](double) { return true; };
    const zentar::archivo::OnPiece piece = [&](std::span<const float>) {
      ++pieces;
      return std::optional<std::string>("texto");
    };
    for (std::size_t s = 0; s < 3600; s += 10) {
      for (std::size_t i = 0; i < block.size(); ++i) {
        const double at = static_cast<double>(s) + static_cast<double>(i) / 16000.0;
        const bool talking = std::fmod(at, 43.0) < 40.0;
        block[i] = talking ? 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 180 * at)) : 0.0f;
      }
      t.push(block, go, piece);
    }
    benchmark::DoNotOptimize(std::move(t).finish(go, piece, false));
    state.counters["pieces"] = static_cast<double>(pieces);
  }
}
BENCHMARK(TranscriberHour)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
