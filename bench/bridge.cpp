// One command round trip through the page bridge on loopback, keep-alive
// connection, as a page's invoke() makes it.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include "zentar/framework/bridge.hpp"

namespace zf = zentar::framework;

static void BM_BridgeInvokeRoundTrip(benchmark::State& state) {
  zf::App app(zf::AppConfig{"com.example.bench", "Bench", "1.0.0", {}});
  app.command("app_info", [](const zf::Invocation&) -> zf::CommandResult {
    return zf::Json{{"name", "Quenlar"}, {"version", "0.1.2"}};
  });
  auto bridge = zf::Bridge::start(app, {});
  if (!bridge) {
    state.SkipWithError(bridge.error().c_str());
    return;
  }
  const std::string address = (*bridge)->address("main");
  httplib::Client client("127.0.0.1", (*bridge)->port());
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  auto exchanged = client.Get(address.substr(address.find("/?")));
  if (!exchanged || exchanged->status != 303) {
    state.SkipWithError("code exchange failed");
    return;
  }
  const std::string set = exchanged->get_header_value("Set-Cookie");
  const httplib::Headers headers{{"Cookie", set.substr(0, set.find(';'))}};
  for (auto _ : state) {
    auto res = client.Post("/invoke/app_info?window=main", headers, "{}", "application/json");
    if (!res || res->status != 200) {
      state.SkipWithError("invoke failed");
      return;
    }
    benchmark::DoNotOptimize(res->body);
  }
}
BENCHMARK(BM_BridgeInvokeRoundTrip)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
