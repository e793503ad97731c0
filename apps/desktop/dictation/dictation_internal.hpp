#pragma once
// What the controller, the session and the writers share inside the module.
#include <atomic>
#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "zentar/audio/prepared_mic.hpp"
#include "zentar/core/registro.hpp"
#include "zentar/desktop/dictation/bubble.hpp"
#include "zentar/desktop/dictation/dictation.hpp"
#include "zentar/desktop/dictation/review.hpp"
#include "zentar/desktop/account/servidor.hpp"
#include "zentar/text/languagetool.hpp"
#include "zentar/text/tagger.hpp"

namespace zentar::desktop::dictation {

struct ReviewSlot {
  std::mutex mutex;
  std::optional<review::Review> review;
};

// Where and what the last dictation typed, to continue it in an application
// whose accessibility interface does not show the typed text.
struct LastDictation {
  std::string tail;  // the last 4 characters typed
  std::uint64_t window = 0;
  std::uint64_t input_count = 0;
  bool reliable = false;
};

struct Records {
  std::mutex last_text_mutex;
  std::optional<std::string> last_text;
  std::mutex last_dictation_mutex;
  std::optional<LastDictation> last_dictation;
  std::mutex long_state_mutex;
  std::optional<UiEvent> long_state;
};
Records& records();

// The server client's handle as the application manages it; none before the
// start-up registers it.
const desktop::App* server_app(const framework::App& app);

void dismiss_review(const framework::App& app, ReviewSlot& slot);

// Every tray state the engine sets passes here; observers see it (tests).
void show_tray(const framework::App& app, std::uint8_t state);
void observe_tray(std::function<void(std::uint8_t)> observer);
// The tray's state when nobody dictates: paused, idle, or unavailable while
// the watcher reports the hotkey lost.
std::uint8_t resting_tray();

// What the controller hands to one session thread.
struct SessionInputs {
  framework::App app;
  base::Receiver<audio::AudioChunk> blocks;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<std::atomic<bool>> follow_stop;
  std::thread follower;
  text::Corrector corrector;
  std::optional<text::lt::LanguageTool> grammar;
  std::optional<std::string> token;
  std::shared_ptr<const text::TermTagger> tagger;
  std::shared_ptr<ReviewSlot> review_slot;
  std::uint64_t epoch = 0;
  Waits waits;
};

// The session thread's body.
void run_session(SessionInputs inputs);

// The recording the controller holds while the chord is down.
struct Session {
  audio::prepared::PreparedCapture capture;
  std::shared_ptr<std::atomic<bool>> stop;
  std::chrono::milliseconds tail{400};
  // Records the tail, sets stop and stops the capture.
  static void end(Session session);
};

// The recording as 16 kHz samples; once `stop` is set, blocks are awaited at
// most `after_stop` each.
std::vector<float> record(base::Receiver<audio::AudioChunk>& blocks, const framework::App& app,
                          core::registro::Session& log, const std::atomic<bool>& stop,
                          std::chrono::milliseconds after_stop);
inline constexpr std::size_t MAX_SAMPLES = 28'800'000;

std::optional<std::string> transcribe_dictation(const framework::App& app, const std::optional<std::string>& token,
                                                std::uint64_t epoch, std::vector<float>& samples,
                                                core::registro::Session& log);
void cloud_failed(const framework::App& app, servidor::TranscribeError error, core::registro::Session& log);
void arm_for_later(const framework::App& app, std::string_view text, std::uint64_t epoch);
std::optional<std::string> caret_context(std::uint64_t window);
void remember_dictation(std::uint64_t window, std::string_view typed, bool focus_held, std::uint64_t epoch);

// The writers of armed texts.
void write_text(framework::App app, std::string text, bool constancia, std::uint64_t epoch, Waits waits);
void write_long(framework::App app, std::shared_ptr<LongSlot> slot, std::shared_ptr<std::atomic<bool>> writing,
                Waits waits);
// Our own application holds the focus.
bool own_app_in_front();

// Whole milliseconds since `since`.
inline std::uint64_t ms_since(std::chrono::steady_clock::time_point since) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

// Starts a thread; a thread that cannot be created stops the program.
template <class F>
std::thread spawn(F&& body) {
  try {
    return std::thread(std::forward<F>(body));
  } catch (const std::system_error&) {
    framework::App::programming_error("failed to spawn thread", "");
  }
}

}  // namespace zentar::desktop::dictation
