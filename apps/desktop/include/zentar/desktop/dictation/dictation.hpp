#pragma once
// The dictation engine: one controller thread owns everything a hotkey press
// can start (the pre-opened microphone, the profile's corrector, the term
// tagger, the review slot, the armed text and the long text). Every other part
// of the application reaches it by posting a `Msg` through the managed
// `Controller`; it handles one message at a time and never answers. Its news
// reach the pages as the event "dictation" carrying a `UiEvent`.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "zentar/audio/capture.hpp"
#include "zentar/audio/host.hpp"
#include "zentar/audio/prepared_mic.hpp"
#include "zentar/base/channel.hpp"
#include "zentar/base/json.hpp"
#include "zentar/framework/app.hpp"
#include "zentar/hotkey/chord.hpp"
#include "zentar/hotkey/tap.hpp"
#include "zentar/text/corrector.hpp"
#include "zentar/text/speller.hpp"

namespace zentar::desktop::dictation {

// ---- Process-wide flags ------------------------------------------------------
// The chord is held and a recording runs.
inline std::atomic<bool> DICTATING{false};
// A session runs, recording included, until its end guard.
inline std::atomic<bool> TRANSCRIBING{false};
// The hotkey is paused from the tray.
inline std::atomic<bool> PAUSED{false};
// A notice was shown during the current dictation: the bubble stays a while.
inline std::atomic<bool> NOTICE{false};
// Raised at every change of account; results of an older epoch are dropped.
inline std::atomic<std::uint64_t> ACCOUNT_EPOCH{0};
// Some writer (dictation, prepared or long text, recordings) is typing into
// another application. Writers take turns through `TypingTurn`; the update
// installer waits for it too.
inline std::atomic<bool> TYPING{false};

// ---- Waits ------------------------------------------------------------------
// Every pause the engine takes; tests shorten them.
struct Waits {
  std::chrono::milliseconds tail{400};            // recording after the release
  std::chrono::milliseconds notice{4500};         // bubble kept after a notice
  std::chrono::milliseconds watch_first{1500};    // first look at the event tap
  std::chrono::milliseconds watch_every{1000};    // later looks
  std::chrono::milliseconds after_stop{3000};     // blocks still awaited once stop is set
  std::chrono::milliseconds typing_turn{30000};   // a writer waits this long for its turn
  std::chrono::milliseconds progress{300};        // between long-text progress events
};

// ---- Typing turns -------------------------------------------------------------
// Holds `TYPING` for one writer. A writer that cannot get its turn within the
// wait does not type.
class TypingTurn {
 public:
  static std::optional<TypingTurn> take(std::chrono::milliseconds wait);
  TypingTurn(TypingTurn&& other) noexcept : held_(std::exchange(other.held_, false)) {}
  TypingTurn& operator=(TypingTurn&&) = delete;
  TypingTurn(const TypingTurn&) = delete;
  ~TypingTurn();

 private:
  TypingTurn() = default;
  bool held_ = true;
};
// Waits until no writer types, at most `wait`; false when one still does.
bool wait_typing_idle(std::chrono::milliseconds wait);

// ---- Events --------------------------------------------------------------------
namespace ui {
struct EngineDownloading {};
struct EngineLoading {};
struct EngineReady {
  std::string name;
  std::uint64_t ms = 0;
};
struct EngineFailed {
  std::string reason;
};
struct PermissionNeeded {};
struct MicrophoneFailed {
  std::string reason;
};
struct Listening {
  std::string device;
};
struct Level {
  float value = 0;
};
struct Provisional {
  std::string text;
};
struct Transcribing {};
struct NoVoice {};
struct CloudFailed {
  std::string reason;  // "sinConexion" or "servicio"
};
struct UpdateRequired {};
struct Busy {};
struct FocusLost {};
struct MicrophoneLost {};
struct Elevated {};
struct Stopped {
  std::uint64_t typed_chars = 0;
  std::uint64_t terms_to_review = 0;
};
struct Paused {
  bool paused = false;
};
struct TextArmed {
  bool armed = false;
  bool constancia = false;
};
struct TextWritten {
  bool constancia = false;
};
struct TextRefused {
  std::string reason;
  bool constancia = false;
};
struct LongArmed {
  bool armed = false;
  std::uint64_t written = 0;
  std::uint64_t total = 0;
};
struct LongProgress {
  std::uint64_t written = 0;
  std::uint64_t total = 0;
};
struct LongPaused {
  std::uint64_t written = 0;
  std::uint64_t total = 0;
  std::string reason;
};
struct LongDone {
  std::uint64_t total = 0;
};
}  // namespace ui

using UiEvent = std::variant<ui::EngineDownloading, ui::EngineLoading, ui::EngineReady, ui::EngineFailed,
                             ui::PermissionNeeded, ui::MicrophoneFailed, ui::Listening, ui::Level, ui::Provisional,
                             ui::Transcribing, ui::NoVoice, ui::CloudFailed, ui::UpdateRequired, ui::Busy,
                             ui::FocusLost, ui::MicrophoneLost, ui::Elevated, ui::Stopped, ui::Paused,
                             ui::TextArmed, ui::TextWritten, ui::TextRefused, ui::LongArmed, ui::LongProgress,
                             ui::LongPaused, ui::LongDone>;

inline constexpr std::string_view EVENT = "dictation";
inline constexpr std::string_view ENGINE_NAME = "GPT-4o Transcribe (OpenAI)";

// {"kind": ..., fields in camelCase}.
base::json::Json to_json(const UiEvent& event);
std::string_view kind_of(const UiEvent& event);
bool is_notice(const UiEvent& event);

// The last engine event; starts as `engineLoading`.
struct EngineStatus {
  std::mutex mutex;
  UiEvent event = ui::EngineLoading{};
  UiEvent get();
};

// Sets NOTICE first for a notice kind, then emits "dictation" to every page.
void emit(const framework::App& app, const UiEvent& event);
// Stores the engine event in `EngineStatus`, then emits it, under its lock,
// so a page that subscribes and then asks never reads an older state.
void set_engine(const framework::App& app, const UiEvent& event);

// ---- Messages ----------------------------------------------------------------
namespace msg {
struct Chord {
  hotkey::ChordEvent event = hotkey::ChordEvent::Pressed;
};
struct Pause {
  bool paused = false;
};
struct Reload {};
struct ArmText {
  std::optional<std::string> text;  // none disarms a text from the pages
};
// A dictated text that was not typed, tagged with the account epoch it
// belongs to: a text of an older account is dropped.
struct Rearm {
  std::string text;
  std::uint64_t epoch = 0;
};
struct Long {
  std::optional<std::vector<std::string>> paragraphs;  // none cancels
};
struct Forget {};
}  // namespace msg

using Msg = std::variant<msg::Chord, msg::Pause, msg::Reload, msg::ArmText, msg::Rearm, msg::Long, msg::Forget>;

// The managed state through which everyone reaches the controller thread.
// Contract: send() may be called from any thread and never blocks beyond its
// lock; a message to a controller that is gone is dropped silently.
class Controller {
 public:
  explicit Controller(base::Sender<Msg> sender) : sender_(std::move(sender)) {}
  void send(Msg message) const;
  // A clone of the sending end; none once the controller is closed.
  std::optional<base::Sender<Msg>> sender() const;
  // Drops the sending end: later messages are dropped and the controller
  // thread ends (shut-down, tests).
  void close();
  bool closed() const;

 private:
  mutable std::mutex mutex_;
  base::Sender<Msg> sender_;
  bool closed_ = false;
};

// What the controller is built over; the defaults are the platform's.
struct Options {
  std::shared_ptr<audio::Host> audio_host = audio::default_host();
  std::shared_ptr<hotkey::KeyTapHost> key_host = hotkey::default_host();
  Waits waits = {};
};

// Registers `Controller` and `EngineStatus` on the application (when they are
// not there yet) and returns the receiving end for `start`.
base::Receiver<Msg> manage(framework::App& app);
// Starts the controller thread with the receiving end of the `Msg` channel;
// returns at once.
void start(const framework::App& app, base::Receiver<Msg> receiver, Options options = {});
// The controller thread's body; returns when every sender is gone or the
// hotkey could not be installed.
void controller(framework::App app, base::Sender<Msg> own, base::Receiver<Msg> receiver, Options options);

// The corrector of the signed-in account's profile, and whether its
// specialty is medicine.
std::pair<text::Corrector, bool> profile_corrector(const framework::App& app,
                                                   std::shared_ptr<const text::Speller> speller);
// The dictionary's written forms as hints for the server: trimmed, without
// empty ones or case-insensitive repeats, at most 100.
std::vector<std::string> vocabulary(const framework::App& app);
// The account changed: raise the epoch, clear the last text and the last
// dictation, and tell the controller.
void forget(const framework::App& app);
// Shows, un-minimises and focuses the main window; failures are ignored.
void show_panel(const framework::App& app);

// ---- Last dictation ------------------------------------------------------------
// A copy of the last dictated text (typed or kept for later).
std::optional<std::string> last_dictation();
// Keeps `text` as the last dictated text when it still belongs to `epoch`;
// a text of only white space clears it.
void keep_last_text(std::string_view text, std::uint64_t epoch);

// ---- Long texts ---------------------------------------------------------------
struct LongText {
  std::vector<std::string> pieces;
  std::size_t next = 0;
  // Bytes of the next piece that went out before a write was cut short; the
  // pieces themselves never change, so their word count stays the total.
  std::size_t typed = 0;
};
struct LongSlot {
  std::mutex mutex;
  std::optional<LongText> text;
};
// Cuts paragraphs into pieces: words with their spaces and single line
// feeds, two line feeds between paragraphs.
std::vector<std::string> cut_long(const std::vector<std::string>& paragraphs);
// The words among the first `upto` pieces: the pieces holding a letter or a
// digit, one each (a lone dash, ellipsis or line feed is not a word).
std::uint64_t count_words(const std::vector<std::string>& pieces, std::size_t upto);
// Arms the paragraphs (none empties the slot) and reports `longArmed`.
void arm_long(const framework::App& app, LongSlot& slot, const std::optional<std::vector<std::string>>& paragraphs);
// Keeps the event as the last long-text state and emits it.
void emit_long(const framework::App& app, const UiEvent& event);
std::optional<UiEvent> long_status();
// Asks the controller to drop the long text.
void cancel_long(const framework::App& app);

}  // namespace zentar::desktop::dictation
