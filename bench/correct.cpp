// The whole correction of a 150-word clinical dictation with the built-in
// speller (warm: the accent cache already holds the dictation's words).
#include <benchmark/benchmark.h>

#include <memory>

#include "zentar/test_support/dictation.hpp"
#include "zentar/text/corrector.hpp"

namespace {

std::shared_ptr<const zentar::text::Speller> builtin_speller() {
  static const auto speller = std::make_shared<const zentar::text::Speller>(zentar::text::Speller::builtin());
  return speller;
}

void BM_CorrectWarm(benchmark::State& state) {
  const auto c = zentar::text::Corrector::for_profile_with_templates({}, {}, false, builtin_speller());
  benchmark::DoNotOptimize(c.correct(zentar::test_support::CLINICAL_DICTATION));
  for (auto _ : state) benchmark::DoNotOptimize(c.correct(zentar::test_support::CLINICAL_DICTATION));
}
BENCHMARK(BM_CorrectWarm)->Unit(benchmark::kMicrosecond)->Repetitions(10)->ReportAggregatesOnly(true);

void BM_CorrectRecordingWarm(benchmark::State& state) {
  const auto c = zentar::text::Corrector::for_profile_with_templates({}, {}, false, builtin_speller());
  benchmark::DoNotOptimize(c.correct_recording(zentar::test_support::CLINICAL_DICTATION));
  for (auto _ : state) benchmark::DoNotOptimize(c.correct_recording(zentar::test_support::CLINICAL_DICTATION));
}
BENCHMARK(BM_CorrectRecordingWarm)->Unit(benchmark::kMicrosecond)->Repetitions(10)->ReportAggregatesOnly(true);

}  // namespace
