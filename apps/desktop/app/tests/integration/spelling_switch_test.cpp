// "Tildes por contexto" ticked and unticked as the pages do it, through the
// page bridge: the grammar server (the stand-in, a real java child) starts and
// stops, the pages hear it on their event stream, and the next dictation
// follows at once.
#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "dictation/tests/dictating_fixture.hpp"
#include "zentar/desktop/app/commands.hpp"
#include "zentar/desktop/sidecar/sidecar.hpp"
#include "zentar/test_support/grammar_standin.hpp"
#include "page_bridge.hpp"

namespace zentar::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using base::json::Json;

struct Spelling : dictation::fixture::Dictating {
  test_support::GrammarComponent grammar;
  page_test::PageBridge pages;

  std::mutex stream_mutex;
  std::condition_variable stream_changed;
  std::string stream;
  std::atomic<bool> reading_done{false};
  std::jthread reader;

  void SetUp() override {
    Dictating::SetUp();
    grammar = test_support::make_grammar_component(dir.path() / "componentes" / "languagetool" / "6.4");
    grammar.configure({"fix\testa\testá\tESTA_TILDE"});
    auto sidecar = std::make_shared<sidecar::Sidecar>();
    sidecar->hooks.installed = [folder = grammar.dir](framework::App&, const std::string&) -> std::optional<fs::path> {
      return folder;
    };
    app.manage(sidecar);
    install_commands(app);
    pages.start(app);
    if (HasFatalFailure()) return;

    reader = std::jthread([this] {
      pages.client().Get("/events?window=main", {{"Cookie", pages.cookie}}, [this](const char* data, std::size_t n) {
        {
          std::lock_guard lock(stream_mutex);
          stream.append(data, n);
        }
        stream_changed.notify_all();
        return !reading_done.load();
      });
    });
    // The stream is open once its first bytes (the opening comment) came.
    std::unique_lock lock(stream_mutex);
    ASSERT_TRUE(stream_changed.wait_for(lock, 30s, [&] { return !stream.empty(); }));
  }

  void TearDown() override {
    // Switch threads hold the application: none may outlive the test.
    auto* sidecar = app.try_state<sidecar::Sidecar>();
    if (sidecar != nullptr) {
      for (int i = 0; i < 120'000 && sidecar->switches_in_flight() > 0; ++i) std::this_thread::sleep_for(1ms);
      EXPECT_EQ(sidecar->switches_in_flight(), 0);
    }
    reading_done = true;
    pages.stop();
    if (reader.joinable()) reader.join();
    if (sidecar != nullptr) sidecar->stop();
    Dictating::TearDown();
  }

  // The answer of a call that must succeed.
  Json call(std::string_view command, const std::string& body = "{}") {
    const auto [status, answer] = pages.call(command, body);
    EXPECT_EQ(status, 200) << answer.dump();
    return answer.is_object() ? answer.value("ok", Json()) : Json();
  }

  // The "spelling" events the page's stream carried, once there are `n`.
  std::vector<std::string> spelling_events(std::size_t n) {
    std::vector<std::string> seen;
    const auto parse = [&] {
      seen.clear();
      const std::string marker = "event: spelling\ndata: ";
      for (auto at = stream.find(marker); at != std::string::npos; at = stream.find(marker, at + 1)) {
        const auto from = at + marker.size();
        const auto end = stream.find('\n', from);
        if (end == std::string::npos) break;
        seen.push_back(Json::parse(stream.substr(from, end - from)).get<std::string>());
      }
      return seen.size() >= n;
    };
    std::unique_lock lock(stream_mutex);
    EXPECT_TRUE(stream_changed.wait_for(lock, 120s, parse)) << "too few \"spelling\" events";
    return seen;
  }

  // One dictation into an empty field; what it typed.
  std::string dictated(std::size_t nth) {
    desk->set_text(field, u"");
    dictate(nth);
    EXPECT_TRUE(wait_kind("stopped", nth));
    return field_text();
  }
};

TEST_F(Spelling, TickingStartsTheServerAndUntickingStopsItForTheNextDictation) {
  server.handle("transcribir", [](const test_support::Recorded&) {
    return dictation::fixture::text_reply("el paciente esta estable punto");
  });
  start();

  using Events = std::vector<std::string>;
  EXPECT_EQ(call("set_advanced_spelling", R"({"on":false})"), nullptr);
  EXPECT_EQ(spelling_events(1), (Events{"off"}));
  EXPECT_EQ(call("spelling_state"), "off");
  EXPECT_EQ(grammar.pid(), 0) << "nothing started while unticked";
  EXPECT_EQ(dictated(1), "El paciente esta estable.");

  // Ticked: the server starts, the pages hear it, dictation gets its fixes.
  EXPECT_EQ(call("set_advanced_spelling", R"({"on":true})"), nullptr);
  EXPECT_EQ(spelling_events(3), (Events{"off", "starting", "ready"}));
  EXPECT_EQ(call("spelling_state"), "ready");
  EXPECT_TRUE(call("get_settings")["advancedSpelling"].get<bool>());
  const int pid = grammar.pid();
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(test_support::process_gone(pid));
  EXPECT_EQ(dictated(2), "El paciente está estable.");

  // Unticked: stopped and reaped, and the very next dictation goes without it.
  EXPECT_EQ(call("set_advanced_spelling", R"({"on":false})"), nullptr);
  EXPECT_EQ(spelling_events(4), (Events{"off", "starting", "ready", "off"}));
  EXPECT_EQ(call("spelling_state"), "off");
  EXPECT_TRUE(test_support::process_gone(pid)) << "killed and reaped";
  EXPECT_FALSE(call("get_settings")["advancedSpelling"].get<bool>());
  EXPECT_EQ(dictated(3), "El paciente esta estable.");
}

}  // namespace
}  // namespace zentar::desktop
