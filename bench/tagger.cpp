// Building the clinical term tagger from the built-in lists, and tagging a
// dictated clinical text of 1,000 words with it.
#include <benchmark/benchmark.h>

#include <sstream>

#include "zentar/text/tagger.hpp"

namespace {

using zentar::text::TermTagger;

std::string clinical_text(std::size_t words) {
  static const char* const NOTE =
      "Paciente de 58 años con hipertensión arterial y diabetes mellitus, en tratamiento con losartán 50 mg "
      "cada 12 horas, metformina 850 mg con el almuerzo y acetaminofén 500 mg si hay dolor. Consulta por "
      "dolor en la rodilla derecha y en el tercio distal del radio izquierdo tras una caída. Al examen, "
      "abdomen blando, depresible, sin dolor en fosa ilíaca derecha; edema leve del pie izquierdo. Potasio "
      "4,2 y sodio 138. Se solicita hemograma, creatinina, radiografía de rodilla y electrocardiograma. "
      "Antecedente de colecistectomía y de fractura de las vértebras L4-L5. Refiere que escucha la radio "
      "en las tardes y que se sienta al frente de la casa; le dio la mano al médico. ";
  std::istringstream in(NOTE);
  std::string out, word;
  for (std::size_t n = 0; n < words; ++n) {
    if (!(in >> word)) {
      in.clear();
      in.str(NOTE);
      in >> word;
    }
    if (n) out += ' ';
    out += word;
  }
  return out;
}

void Builtin(benchmark::State& state) {
  for (auto _ : state) {
    TermTagger tagger = TermTagger::builtin();
    benchmark::DoNotOptimize(tagger);
  }
}
BENCHMARK(Builtin)->Unit(benchmark::kMillisecond);

void Tag1000Words(benchmark::State& state) {
  const TermTagger tagger = TermTagger::builtin();
  const std::string text = clinical_text(1000);
  for (auto _ : state) benchmark::DoNotOptimize(tagger.tag(text));
}
BENCHMARK(Tag1000Words)->Unit(benchmark::kMicrosecond);

}  // namespace
