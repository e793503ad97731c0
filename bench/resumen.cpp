// The summary's local work around the model: cutting a two-hour transcript
// into parts, reading the fact lines of its development text, and checking a
// summary's figures and drug names against the transcript.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "zentar/resumen/summary.hpp"
#include "zentar/resumen/verify.hpp"

namespace {

using namespace zentar;

// About 1,200 paragraphs of about 25 words: two hours of a consultation.
std::string transcript() {
  std::string t;
  for (int i = 0; i < 1200; ++i) {
    const int s = i * 6;
    char mark[32];
    std::snprintf(mark, sizeof mark, "[%02d:%02d:%02d] ", s / 3600, s / 60 % 60, s % 60);
    if (i > 0) t += "\n\n";
    t += mark;
    t += "Hablante " + std::to_string(i % 3 + 1) + ": la paciente refiere dolor de " + std::to_string(i % 10) +
         " días, toma losartán 50 mg cada 12 horas y metformina 850 mg, tensión 120/80, sin alergias conocidas.";
  }
  return t;
}

std::string development() {
  std::string d;
  for (int i = 0; i < 3000; ++i) {
    if (i % 10 == 0) d += "[00:" + std::to_string(10 + i / 100) + ":00]\n";
    d += "- Hecho número " + std::to_string(i) + ": losartán 50 mg cada 12 h\n";
  }
  return d;
}

void BM_Parts(benchmark::State& state) {
  const auto paragraphs = resumen::split_paragraphs(transcript());
  for (auto _ : state) benchmark::DoNotOptimize(resumen::parts(paragraphs, resumen::PART_WORDS));
}
BENCHMARK(BM_Parts)->Unit(benchmark::kMillisecond);

void BM_FactLines(benchmark::State& state) {
  const auto text = development();
  for (auto _ : state) benchmark::DoNotOptimize(resumen::fact_lines(text));
}
BENCHMARK(BM_FactLines)->Unit(benchmark::kMillisecond);

void BM_Unsupported(benchmark::State& state) {
  const auto tagger = text::TermTagger::builtin();
  const auto t = transcript();
  std::string summary;
  for (int i = 0; i < 60; ++i) summary += "* [00:10:00] Losartán 50 mg cada 12 h, metoprolol 25 mg, TA 130/85\n";
  for (auto _ : state) benchmark::DoNotOptimize(resumen::verify::unsupported(summary, t, tagger));
}
BENCHMARK(BM_Unsupported)->Unit(benchmark::kMillisecond);

}  // namespace
