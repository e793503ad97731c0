// Typing a 2,000-character dictated text through the injector into the
// stand-in desktop, with no pauses: our own work per job (goal: under 5 ms).
#include <benchmark/benchmark.h>

#include <iterator>
#include <memory>
#include <string>

#include "zentar/base/utf8.hpp"
#include "zentar/inject/sim.hpp"
#include "zentar/inject/typing.hpp"

namespace {

using namespace zentar;

std::string dictated_text(std::size_t chars) {
  const char* words[] = {"paciente ", "refiere ", "dolor ", "abdominal ", "desde ", "hace ", "tres ", "días, ",
                         "sin ", "fiebre. ", "Se ", "indica ", "acetaminofén ", "500 ", "mg ", "cada ", "ocho ",
                         "horas.\n", "Control ", "en ", "una ", "semana. "};
  std::u32string out;
  for (std::size_t i = 0; out.size() < chars; ++i) out += base::utf8::decode(words[i % std::size(words)]);
  out.resize(chars);
  return base::utf8::encode(out);
}

void BM_TypeText2000(benchmark::State& state) {
  auto sim = std::make_shared<inject::sim::SimDesktop>();
  const auto previous = inject::set_desktop(sim);
  sim->add_app(100, "/Applications/TextEdit.app/Contents/MacOS/TextEdit");
  const auto window = sim->add_window(100, inject::ScreenRect{0, 0, 800, 600});
  const auto field = sim->add_field(window, inject::sim::TextField{});
  sim->focus(100, window, field);
  const std::string text = dictated_text(2000);
  const inject::Injector injector{};
  for (auto _ : state) {
    state.PauseTiming();
    sim->clear_record();
    sim->set_text(field, u"");
    auto guard = inject::FocusGuard::capture();
    state.ResumeTiming();
    auto result = injector.type_text(text, guard);
    benchmark::DoNotOptimize(result);
    if (!result) state.SkipWithError("typing failed");
  }
  state.counters["events"] = static_cast<double>(sim->posted().size());
  inject::set_desktop(previous);
}
BENCHMARK(BM_TypeText2000)->Unit(benchmark::kMillisecond);

}  // namespace
