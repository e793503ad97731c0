// Template expansion over a 100 KB text made of template words ("plantilla …"
// again and again): the time must grow with the text, not with its square.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "zentar/text/templates.hpp"
#include "zentar/text/tokens.hpp"

namespace {

namespace tpl = zentar::text::templates;

void BM_Templates100KB(benchmark::State& state) {
  const std::vector<tpl::Template> list = {{"examen fisico normal", "Examen físico sin hallazgos."},
                                           {"nota de egreso", "Paciente estable, se da egreso."}};
  const tpl::Templates templates(tpl::normalize(list));
  std::string text;
  while (text.size() < 100 * 1024) text += "plantilla examen plantilla nota ";
  const auto tokens = zentar::text::tokens::tokenize(text);
  for (auto _ : state) benchmark::DoNotOptimize(templates.apply(tokens));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Templates100KB)->Unit(benchmark::kMillisecond);

}  // namespace
