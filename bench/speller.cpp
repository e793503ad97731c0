// The speller: building the built-in one, a profile copy, and correcting a
// 150-word clinical dictation with a cold and a warm accent cache.
// Goals: builtin under 400 ms; correct warm under 2 ms, cold under 20 ms.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "zentar/text/corrector.hpp"
#include "zentar/text/speller.hpp"

namespace {

using zentar::text::Corrector;
using zentar::text::Speller;

// A dictated clinical note as the transcription server returns it: accents
// missing here and there, a split drug name, numbers in words.
constexpr const char* DICTATION =
    "paciente de cincuenta y dos años que consulta por dolor toracico de tres dias de evolucion asociado a disnea "
    "de medianos esfuerzos y tos seca sin fiebre refiere antecedente de hipertension arterial en tratamiento con "
    "losartan cincuenta miligramos cada doce horas y diabetes mellitus tipo dos manejada con metformina al examen "
    "fisico se encuentra alerta orientado con tension arterial de ciento cuarenta sobre noventa frecuencia cardiaca "
    "de noventa y dos por minuto saturacion de oxigeno del noventa y cuatro por ciento ruidos cardiacos ritmicos sin "
    "soplos murmullo vesicular conservado sin agregados abdomen blando depresible no doloroso sin masas ni "
    "megalias extremidades sin edemas el electrocardiograma muestra ritmo sinusal sin cambios agudos del segmento "
    "la radiografia de torax no muestra consolidaciones se solicita tomografia de torax con contraste troponinas "
    "seriadas y hemograma completo se inicia ibu profeno cuatrocientos miligramos cada ocho horas y se explica al "
    "paciente el diagnostico probable y los signos de alarma para consultar de nuevo al servicio de urgencias hoy mismo en la tarde con su familia";

long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void BM_BuiltinConstruction(benchmark::State& state) {
  // Every speller built is kept until the end, so the growth of the resident
  // set divided by their number is what one speller holds.
  std::vector<std::unique_ptr<Speller>> kept;
  const long before = resident_kib();
  for (auto _ : state) kept.push_back(std::make_unique<Speller>(Speller::builtin()));
  state.counters["resident_KiB_each"] =
      static_cast<double>(resident_kib() - before) / static_cast<double>(kept.size());
}
BENCHMARK(BM_BuiltinConstruction)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ProfileCopy(benchmark::State& state) {
  const Speller base = Speller::builtin();
  std::vector<std::string> words;
  for (int i = 0; i < 200; ++i) words.push_back("Término" + std::to_string(i) + " Dr. Pérez");
  for (auto _ : state) benchmark::DoNotOptimize(base.with_words(words));
}
BENCHMARK(BM_ProfileCopy)->Unit(benchmark::kMillisecond)->Iterations(5);

const Corrector& corrector() {
  static const Corrector c =
      Corrector::for_profile_with_templates({}, {}, false, std::make_shared<const Speller>(Speller::builtin()));
  return c;
}

void BM_CorrectCold(benchmark::State& state) {
  const Corrector& c = corrector();
  for (auto _ : state) {
    c.forget_words();
    benchmark::DoNotOptimize(c.correct(DICTATION));
  }
}
BENCHMARK(BM_CorrectCold)->Unit(benchmark::kMillisecond);

void BM_CorrectWarm(benchmark::State& state) {
  const Corrector& c = corrector();
  c.correct(DICTATION);
  for (auto _ : state) benchmark::DoNotOptimize(c.correct(DICTATION));
}
BENCHMARK(BM_CorrectWarm)->Unit(benchmark::kMillisecond);

}  // namespace
