// Start-up of the application: from exec to the first answered app_info
// through the page bridge (the printed address read, its code exchanged for
// the cookie), with temporary HOME and XDG folders and no display; then
// SIGTERM and the wait for the exit, outside the timing.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <filesystem>

#include "zentar/base/process.hpp"
#include "zentar/test_support/files.hpp"

namespace proc = zentar::base::process;
using namespace std::chrono_literals;

static void BM_StartUpToFirstAppInfo(benchmark::State& state) {
  zentar::test_support::TempDir dir;
  std::filesystem::create_directories(dir.path() / "run");
  std::filesystem::permissions(dir.path() / "run", std::filesystem::perms::owner_all);
  std::vector<proc::EnvVar> env;
  for (auto& v : proc::inherited_environment())
    if (v.name != "DISPLAY" && v.name != "WAYLAND_DISPLAY") env.push_back(v);
  proc::set_var(env, "HOME", dir.path().string());
  proc::set_var(env, "XDG_CONFIG_HOME", (dir.path() / "c").string());
  proc::set_var(env, "XDG_DATA_HOME", (dir.path() / "d").string());
  proc::set_var(env, "XDG_RUNTIME_DIR", (dir.path() / "run").string());

  for (auto _ : state) {
    auto child = proc::Child::spawn({ZENTAR_APP_EXE, {}, env, std::nullopt, proc::Output::Pipe, proc::Output::Null});
    if (!child) {
      state.SkipWithError(child.error().c_str());
      return;
    }
    auto out = child->take_stdout();
    std::string line;
    while (line.find('\n') == std::string::npos) {
      auto some = out.read_some(10s);
      if (!some || some->empty()) break;
      line += *some;
    }
    const std::string prefix = "http://127.0.0.1:";
    if (!line.starts_with(prefix)) {
      state.SkipWithError("no address printed");
      return;
    }
    const int port = std::stoi(line.substr(prefix.size()));
    httplib::Client client("127.0.0.1", port);
    auto exchanged = client.Get(line.substr(line.find("/?"), line.find('\n') - line.find("/?")));
    if (!exchanged || exchanged->status != 303) {
      state.SkipWithError("code exchange failed");
      return;
    }
    const std::string set = exchanged->get_header_value("Set-Cookie");
    auto res = client.Post("/invoke/app_info?window=main", {{"Cookie", set.substr(0, set.find(';'))}}, "{}",
                           "application/json");
    if (!res || res->status != 200) {
      state.SkipWithError("app_info failed");
      return;
    }
    state.PauseTiming();
    ::kill(child->pid(), SIGTERM);
    if (!child->wait_for(30s)) child->kill_and_wait();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StartUpToFirstAppInfo)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3)->ReportAggregatesOnly(true);
