/*
 * Sets up the dictation Engine fixture over simulated parts: a framework desktop with three hidden
 * windows, an audio host with a 48 kHz microphone, a key tap, an inject desktop where a Notes
 * field has focus, and an in-memory account session. SetUp also resets the process-wide dictation
 * flags and kept records that tests share. It records every emitted event under events_mutex and
 * wakes waiters through events_changed. A test calls sign_in when it needs the server client, then
 * start to run the controller on its own thread; TearDown closes and joins the controller and
 * restores the previous inject desktop.
 */
#pragma once
// The dictation engine over the stand-ins: the stand-in desktop (windows
// "main", "bubble", "review"), audio host, key tap and typing desktop, a
// signed-in account, and a recorder of every event emitted.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "dictation/dictation_internal.hpp"
#include "zentar/audio/sim.hpp"
#include "zentar/desktop/componentes/actualizacion.hpp"
#include "zentar/desktop/dictation/dictation.hpp"
#include "zentar/desktop/account/servidor.hpp"
#include "zentar/desktop/account/session.hpp"
#include "zentar/desktop/dictation/tray.hpp"
#include "zentar/framework/sim.hpp"
#include "zentar/hotkey/hook.hpp"
#include "zentar/hotkey/sim.hpp"
#include "zentar/inject/sim.hpp"
#include "zentar/test_support/files.hpp"

namespace zentar::desktop::dictation::fixture {

using namespace std::chrono_literals;
using base::json::Json;

// Every tray state set, process-wide.
struct TrayLog {
  std::mutex mutex;
  std::vector<int> states;
  static TrayLog& get() {
    // Allocated once and never freed, so the pointer the tray observer captures stays valid for
    // the whole process. The observer is registered only on the first call.
    static TrayLog* log = [] {
      auto* l = new TrayLog;
      observe_tray([l](std::uint8_t s) {
        std::lock_guard lock(l->mutex);
        l->states.push_back(s);
      });
      return l;
    }();
    return *log;
  }
  // Returns the states set since the last take and empties the list, so a test reads only its own.
  std::vector<int> take() {
    std::lock_guard lock(mutex);
    return std::exchange(states, {});
  }
};

// Process id given to the Notes app that SetUp adds and focuses.
inline constexpr std::int32_t NOTES_PID = 700;

struct Engine : ::testing::Test {
  test_support::TempDir dir;
  std::shared_ptr<framework::sim::Desktop> screens = std::make_shared<framework::sim::Desktop>();
  framework::App app{framework::AppConfig{"com.zentar.dictado-test", "Zentar", "0.1.0", {}}, screens};
  std::shared_ptr<inject::sim::SimDesktop> desk = std::make_shared<inject::sim::SimDesktop>();
  std::shared_ptr<inject::Desktop> previous_desk;
  std::shared_ptr<audio::sim::SimHost> host = std::make_shared<audio::sim::SimHost>();
  std::shared_ptr<audio::sim::SimDevice> mic;
  std::shared_ptr<hotkey::sim::SimKeyTap> keys = std::make_shared<hotkey::sim::SimKeyTap>(false, true);
  std::shared_ptr<MemorySession> account = std::make_shared<MemorySession>();
  // Counts the extra update checks the server client asks for.
  struct CountedChecks : actualizacion::SelfUpdate {
    std::atomic<int> started{0};
    // check_now only counts; no check actually runs, so wait_for_checks has nothing to wait for.
    void check_now() override { ++started; }
    int checks_started() const { return started.load(); }
    void wait_for_checks() {}
  };
  std::shared_ptr<CountedChecks> updates = std::make_shared<CountedChecks>();
  inject::Element notes_window;
  inject::Element field;
  std::thread controller_thread;

  std::mutex events_mutex;
  std::condition_variable events_changed;
  std::vector<framework::Emitted> emitted;

  // Timings handed to the controller through Options in start.
  Waits waits{.tail = 20ms, .notice = 50ms, .watch_first = 30ms, .watch_every = 20ms, .after_stop = 500ms,
              .typing_turn = 5000ms, .progress = 0ms};

  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    for (const char* label : {"main", "bubble", "review"}) {
      framework::WindowSpec layout;
      layout.label = label;
      layout.visible = false;
      layout.focused = false;
      ASSERT_TRUE(app.create_window(layout));
    }
    // set_desktop returns the desktop it replaces; TearDown puts that one back.
    previous_desk = inject::set_desktop(desk);
    desk->add_app(NOTES_PID, "/Applications/Notes.app/Contents/MacOS/Notes");
    notes_window = desk->add_window(NOTES_PID, {0, 0, 800, 600});
    field = desk->add_field(notes_window, {});
    desk->focus(NOTES_PID, notes_window, field);
    mic = host->add({.name = "Micrófono de prueba", .config = audio::InputConfig{1, 48000, audio::SampleFormat::F32}});
    // These flags are process-wide, so an earlier test may have left them set.
    DICTATING = false;
    TRANSCRIBING = false;
    PAUSED = false;
    NOTICE = false;
    TYPING = false;
    hotkey::ESCAPE_CAPTURE = false;
    {
      auto& r = records();
      // scoped_lock takes all three mutexes with deadlock avoidance, so resetting the records
      // can't deadlock against code that locks them in another order.
      std::scoped_lock lock(r.last_text_mutex, r.last_dictation_mutex, r.long_state_mutex);
      r.last_text.reset();
      r.last_dictation.reset();
      r.long_state.reset();
    }
    // Sets tray state 3 and then drains the log, so TrayLog::take later returns only states the
    // test itself caused.
    show_tray(app, 3);
    TrayLog::get().take();
    app.listen([this](const framework::Emitted& e) {
      {
        std::lock_guard lock(events_mutex);
        emitted.push_back(e);
      }
      // Notifies after the lock is released, so a woken waiter can take events_mutex at once.
      events_changed.notify_all();
    });
  }

  void TearDown() override {
    stop();
    inject::set_desktop(previous_desk);
  }

  void sign_in(std::string api_base) {
    account->sign_in("medica@example.com", "token-1");
    app.manage(std::make_shared<desktop::App>(
        desktop::App{.api_base = std::move(api_base),
                     .session = account,
                     .updates = updates,
                     .waits = ServerWaits{.attempt = 2000ms, .repeat_after = 10ms, .call = 2000ms},
                     .folders = Folders{.config = dir.path() / "config", .data = dir.path() / "data",
                                        .runtime = dir.path() / "run"}}));
  }

  void start() {
    // manage returns the receiver the controller reads. The controller also needs its own sender,
    // which must exist; both are moved into the thread.
    auto rx = manage(app);
    auto own = app.state<Controller>().sender();
    ASSERT_TRUE(own);
    Options options{.audio_host = host, .key_host = keys, .waits = waits};
    controller_thread = std::thread(
        [this, own = std::move(*own), rx = std::move(rx), options]() mutable {
          controller(app, std::move(own), std::move(rx), options);
        });
    // start returns only after the engine reports ready and the tray reaches state 0, then drains
    // the tray log.
    ASSERT_TRUE(wait_kind("engineReady"));
    ASSERT_TRUE(wait_until([] { return tray::shown() == 0; }));
    TrayLog::get().take();
  }

  void stop() {
    // try_state handles tests that never called start, where no Controller is managed.
    if (auto* c = app.try_state<Controller>()) c->close();
    if (controller_thread.joinable()) controller_thread.join();
    // Writers and sessions are joined by the controller; the notice timer is short.
  }

  void send(Msg m) { app.state<Controller>().send(std::move(m)); }

  std::vector<Json> dictation_events() {
    std::lock_guard lock(events_mutex);
    std::vector<Json> out;
    for (const auto& e : emitted)
      if (e.name == EVENT) out.push_back(e.payload);
    return out;
  }

  // Level events arrive continuously while recording, so they are skipped unless with_level is
  // set.
  std::vector<std::string> kinds(bool with_level = false) {
    std::vector<std::string> out;
    for (const auto& e : dictation_events()) {
      const auto k = e["kind"].get<std::string>();
      if (k == "level" && !with_level) continue;
      out.push_back(k);
    }
    return out;
  }

  std::size_t count_kind(const std::string& kind) {
    std::size_t n = 0;
    for (const auto& k : kinds(true)) n += k == kind ? 1 : 0;
    return n;
  }

  // Waits until the `n`th event of that kind has come (bounded).
  bool wait_kind(const std::string& kind, std::size_t n = 1, std::chrono::milliseconds limit = 20s) {
    return wait_until([&] { return count_kind(kind) >= n; }, limit);
  }

  // done is called without events_mutex held, because helpers such as count_kind lock it
  // themselves. The 10 ms timed wait also rechecks conditions no event announces, such as the
  // atomic flags. Returns false once limit has passed.
  bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::unique_lock lock(events_mutex);
      events_changed.wait_for(lock, 10ms);
    }
    return true;
  }

  std::optional<Json> last_of(const std::string& kind) {
    std::optional<Json> found;
    for (const auto& e : dictation_events())
      if (e["kind"] == kind) found = e;
    return found;
  }

  // Converts each UTF-16 unit to UTF-8 with 1, 2 or 3 bytes. For example é (0xE9) becomes 0xC3
  // 0xA9, using 0xC0 | 3 and 0x80 | 0x29.
  std::string typed() {
    const auto units = desk->typed();
    std::string out;
    for (const char16_t u : units) {
      if (u < 0x80) {
        out.push_back(static_cast<char>(u));
      } else if (u < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (u >> 6)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
      } else {
        out.push_back(static_cast<char>(0xE0 | (u >> 12)));
        out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
      }
    }
    return out;
  }

  void clear_events() {
    std::lock_guard lock(events_mutex);
    emitted.clear();
  }
};

}  // namespace zentar::desktop::dictation::fixture
