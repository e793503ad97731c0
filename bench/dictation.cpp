// The dictation engine over the stand-ins: from the chord's release to the
// first key typed, with a stand-in server that answers at once and without the
// tail recorded after the release; and the resident memory of the idle engine
// once the controller has started with the built-in speller and tagger.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "zentar/audio/sim.hpp"
#include "zentar/desktop/dictation/dictation.hpp"
#include "zentar/desktop/account/servidor.hpp"
#include "zentar/desktop/account/session.hpp"
#include "zentar/framework/sim.hpp"
#include "zentar/hotkey/sim.hpp"
#include "zentar/inject/sim.hpp"
#include "zentar/test_support/files.hpp"
#include "zentar/test_support/product_server.hpp"
#include "zentar/test_support/speech.hpp"

namespace {

using namespace std::chrono_literals;
using namespace zentar;
namespace dict = zentar::desktop::dictation;

long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// One engine over the stand-ins, started and waiting for messages.
struct Rig {
  test_support::TempDir dir;
  test_support::ProductServer server;
  std::shared_ptr<framework::sim::Desktop> screens = std::make_shared<framework::sim::Desktop>();
  framework::App app{framework::AppConfig{"com.zentar.dictado-bench", "Zentar", "0.1.0", {}}, screens};
  std::shared_ptr<inject::sim::SimDesktop> desk = std::make_shared<inject::sim::SimDesktop>();
  std::shared_ptr<audio::sim::SimHost> host = std::make_shared<audio::sim::SimHost>();
  std::shared_ptr<audio::sim::SimDevice> mic;
  std::shared_ptr<hotkey::sim::SimKeyTap> keys = std::make_shared<hotkey::sim::SimKeyTap>(false, true);
  std::shared_ptr<desktop::MemorySession> account = std::make_shared<desktop::MemorySession>();
  std::thread thread;
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t stopped = 0;
  bool ready = false;

  Rig() {
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    inject::set_desktop(desk);
    desk->add_app(700, "/Applications/Notes.app/Contents/MacOS/Notes");
    const auto window = desk->add_window(700, {0, 0, 800, 600});
    desk->focus(700, window, desk->add_field(window, {}));
    mic = host->add({.name = "Mic", .config = audio::InputConfig{1, 16000, audio::SampleFormat::F32}});
    account->sign_in("medica@example.com", "token");
    auto server_app = std::make_shared<desktop::App>();
    server_app->api_base = server.base();
    server_app->session = account;
    app.manage(std::move(server_app));
    app.listen([this](const framework::Emitted& e) {
      if (e.name != dict::EVENT) return;
      {
        std::lock_guard lock(mutex);
        if (e.payload["kind"] == "stopped") ++stopped;
        if (e.payload["kind"] == "engineReady") ready = true;
      }
      changed.notify_all();
    });
    auto rx = dict::manage(app);
    auto own = app.state<dict::Controller>().sender();
    dict::Options options{.audio_host = host, .key_host = keys,
                          .waits = {}};
    options.waits.tail = 0ms;
    options.waits.notice = 10ms;
    options.waits.watch_first = 60s;
    thread = std::thread([this, own = std::move(*own), rx = std::move(rx), options]() mutable {
      dict::controller(app, std::move(own), std::move(rx), options);
    });
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 60s, [&] { return ready; });
  }
  ~Rig() {
    app.state<dict::Controller>().close();
    thread.join();
  }
  void wait_stopped(std::size_t n) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 60s, [&] { return stopped >= n; });
  }
};

void BM_ReleaseToFirstKey(benchmark::State& state) {
  Rig rig;
  test_support::Reply reply;
  reply.body = R"({"texto":"el paciente refiere dolor abdominal desde ayer punto"})";
  rig.server.script("transcribir", {reply});
  test_support::TempDir tmp;
  const auto spoken = test_support::spoken(tmp.path(), "el paciente refiere dolor abdominal desde ayer", 0.2, 0.2);
  if (!spoken) {
    state.SkipWithError("espeak-ng and sox are needed");
    return;
  }
  std::vector<float> fifteen;
  while (fifteen.size() < 16000u * 15) fifteen.insert(fifteen.end(), spoken->begin(), spoken->end());
  fifteen.resize(16000u * 15);
  std::size_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    rig.desk->clear_record();
    dict::TRANSCRIBING = false;
    rig.app.state<dict::Controller>().send(dict::msg::Chord{hotkey::ChordEvent::Pressed});
    while (!dict::DICTATING.load()) std::this_thread::sleep_for(1ms);
    for (std::size_t i = 0; i < fifteen.size(); i += 1600)
      rig.mic->push(std::vector<float>(fifteen.begin() + static_cast<long>(i), fifteen.begin() + static_cast<long>(i + 1600)));
    std::mutex m;
    std::condition_variable cv;
    std::optional<std::chrono::steady_clock::time_point> first_key;
    rig.desk->after_events(1, [&](inject::sim::SimDesktop&) {
      std::lock_guard lock(m);
      first_key = std::chrono::steady_clock::now();
      cv.notify_all();
    });
    const auto released = std::chrono::steady_clock::now();
    rig.app.state<dict::Controller>().send(dict::msg::Chord{hotkey::ChordEvent::Released});
    {
      std::unique_lock lock(m);
      cv.wait_for(lock, 30s, [&] { return first_key.has_value(); });
    }
    rig.wait_stopped(++n);
    state.SetIterationTime(first_key ? std::chrono::duration<double>(*first_key - released).count() : 30.0);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ReleaseToFirstKey)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_IdleResidentMemory(benchmark::State& state) {
  for (auto _ : state) {
    Rig rig;
    state.counters["resident_MiB"] = static_cast<double>(resident_kib()) / 1024.0;
  }
}
BENCHMARK(BM_IdleResidentMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
