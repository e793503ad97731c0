/*
 * Runs dictation on its own controller thread. It installs the hotkey hook and bridges its chords
 * into a message channel, then feeds each message to an Engine. The Engine starts and ends
 * recording sessions, types armed texts on a chord press, pauses, reloads the profile and forgets
 * account data. Process-wide state is shared with the session and writer threads. This includes
 * the Records, the TYPING flag behind typing turns, and ACCOUNT_EPOCH, which sign-out bumps so
 * that texts tagged with an older epoch are dropped. `manage` must run before `start`. The
 * controller returns once its channel or the managed Controller closes.
 */
#include <chrono>
#include <list>
#include <set>

#include "dictation_internal.hpp"
#include "zentar/base/unicode.hpp"
#include "zentar/base/zero.hpp"
#include "zentar/desktop/componentes/actualizacion.hpp"
#include "zentar/desktop/account/profile.hpp"
#include "zentar/desktop/account/settings.hpp"
#include "zentar/desktop/sidecar/sidecar.hpp"
#include "zentar/desktop/dictation/tray.hpp"
#include "zentar/hotkey/hook.hpp"

namespace zentar::desktop::dictation {

namespace {

using Clock = std::chrono::steady_clock;

// Sleeps in short slices so that a stop request ends the wait early.
bool sleep_unless(const std::atomic<bool>& stop, std::chrono::milliseconds total) {
  // Returns true once the full time has passed and false if stop was set first; 50 ms sleeps as
  // 20, 20, 10.
  const auto until = Clock::now() + total;
  while (!stop.load()) {
    const auto now = Clock::now();
    if (now >= until) return true;
    std::this_thread::sleep_for(std::min<Clock::duration>(until - now, std::chrono::milliseconds(20)));
  }
  return false;
}

// Wipes the text's bytes before dropping it.
void zero_optional(std::optional<std::string>& text) {
  if (text) base::zero(*text);
  text.reset();
}

// A thread the controller started, joined once it has finished (or when the
// controller ends) so that none outlives the engine.
struct Worker {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;
};

template <class F>
Worker worker(F body) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  // The done flag is set only after body returns, which is how reap tells that a join will not
  // block.
  std::thread t = spawn([body = std::move(body), done]() mutable {
    body();
    done->store(true);
  });
  return {std::move(t), std::move(done)};
}

// With all false, only finished workers are joined, so the controller thread never waits on a
// running one. With all true, every worker is joined, blocking until each ends.
void reap(std::list<Worker>& workers, bool all) {
  for (auto it = workers.begin(); it != workers.end();) {
    if (all || it->done->load()) {
      if (it->thread.joinable()) it->thread.join();
      it = workers.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

// ---- Records --------------------------------------------------------------------

Records& records() {
  // A function-local static, built on first use.
  static Records r;
  return r;
}

const desktop::App* server_app(const framework::App& app) { return app.try_state<desktop::App>(); }

namespace {
std::mutex tray_observers_mutex;
std::vector<std::function<void(std::uint8_t)>> tray_observers;
}  // namespace

void show_tray(const framework::App& app, std::uint8_t state) {
  tray::set_state(app, state);
  std::vector<std::function<void(std::uint8_t)>> observers;
  {
    std::lock_guard lock(tray_observers_mutex);
    // Observers are copied under the lock and called outside it, so an observer may call
    // observe_tray without deadlocking.
    observers = tray_observers;
  }
  for (const auto& o : observers) o(state);
}

namespace {
// Set while the watcher reports the hotkey lost (the tray shows it unavailable).
std::atomic<bool> hotkey_lost{false};
}  // namespace

std::uint8_t resting_tray() {
  // Paused takes precedence over a lost hotkey.
  if (PAUSED.load()) return tray::TrayState::Paused;
  return hotkey_lost.load() ? tray::TrayState::Unavailable : tray::TrayState::Idle;
}

void observe_tray(std::function<void(std::uint8_t)> observer) {
  std::lock_guard lock(tray_observers_mutex);
  tray_observers.push_back(std::move(observer));
}

// ---- Typing turns -----------------------------------------------------------------

std::optional<TypingTurn> TypingTurn::take(std::chrono::milliseconds wait) {
  // Polls TYPING every 2 ms until one thread wins the exchange from false to true. A zero wait
  // makes a single attempt.
  const auto until = Clock::now() + wait;
  for (;;) {
    bool expected = false;
    if (TYPING.compare_exchange_strong(expected, true)) return TypingTurn();
    if (Clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

TypingTurn::~TypingTurn() {
  // Only a turn that holds the flag releases it.
  if (held_) TYPING.store(false);
}

// Returns true as soon as no turn is held, and false if the wait runs out first.
bool wait_typing_idle(std::chrono::milliseconds wait) {
  const auto until = Clock::now() + wait;
  while (TYPING.load()) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// ---- Controller handle ---------------------------------------------------------------

void Controller::send(Msg message) const {
  std::lock_guard lock(mutex_);
  // Messages sent after close are dropped; a failed send is ignored too.
  if (closed_) return;
  (void)sender_.send(std::move(message));
}

std::optional<base::Sender<Msg>> Controller::sender() const {
  std::lock_guard lock(mutex_);
  if (closed_) return std::nullopt;
  // Hands out a copy of the sender, and nothing after close.
  return sender_;
}

void Controller::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  // Drops this handle's own sender along with the closed mark.
  sender_.reset();
}

bool Controller::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

// A new channel is made on every call, but the Controller and EngineStatus are added only when
// absent.
base::Receiver<Msg> manage(framework::App& app) {
  auto [tx, rx] = base::channel<Msg>();
  if (app.try_state<Controller>() == nullptr) app.manage(std::make_shared<Controller>(std::move(tx)));
  if (app.try_state<EngineStatus>() == nullptr) app.manage(std::make_shared<EngineStatus>());
  return std::move(rx);
}

void start(const framework::App& app, base::Receiver<Msg> receiver, Options options) {
  auto* state = app.try_state<Controller>();
  // start requires manage to have run first; a missing or closed Controller is a programming
  // error.
  if (state == nullptr) framework::App::programming_error("controller sender", "");
  auto own = state->sender();
  if (!own) framework::App::programming_error("controller sender", "");
  // The thread is detached and owns the receiver from here on.
  spawn([app, own = std::move(*own), rx = std::move(receiver), options = std::move(options)]() mutable {
    controller(std::move(app), std::move(own), std::move(rx), std::move(options));
  }).detach();
}

// ---- Profile -----------------------------------------------------------------------------

std::pair<text::Corrector, bool> profile_corrector(const framework::App& app,
                                                   std::shared_ptr<const text::Speller> speller) {
  const auto* server = server_app(app);
  Settings settings;
  std::vector<text::user::UserEntry> entries;
  std::vector<text::templates::Template> templates;
  // Without the server handle, default Settings and an empty profile and template list are used.
  if (server != nullptr) {
    settings = Settings::load(*server);
    entries = profile::load(*server);
    templates = profile::load_templates(*server);
  }
  // The Law specialty turns on the legal corrections; the returned flag is true only for Medicine.
  const bool legal = settings.specialty == text::user::Specialty::Law;
  auto corrector = text::Corrector::for_profile_with_templates(entries, templates, legal, std::move(speller));
  return {std::move(corrector), settings.specialty == text::user::Specialty::Medicine};
}

std::vector<std::string> vocabulary(const framework::App& app) {
  std::vector<std::string> terms;
  const auto* server = server_app(app);
  if (server == nullptr) return terms;
  std::set<std::string> seen;
  // Keeps the trimmed written forms in profile order and drops case-insensitive repeats, keeping
  // the first spelling ("Foo" keeps, " foo" drops). It stops at 100 terms.
  for (const auto& entry : profile::load(*server)) {
    const std::string written(base::unicode::trim(entry.written));
    if (written.empty()) continue;
    if (!seen.insert(base::unicode::to_lower(written)).second) continue;
    terms.push_back(written);
    if (terms.size() == 100) break;
  }
  return terms;
}

void keep_last_text(std::string_view text, std::uint64_t epoch) {
  auto& r = records();
  std::lock_guard lock(r.last_text_mutex);
  // Compared under the lock: a sign-out that cleared the record stays cleared.
  if (ACCOUNT_EPOCH.load() != epoch) return;
  zero_optional(r.last_text);
  // A blank text only clears the record.
  if (!base::unicode::trim(text).empty()) r.last_text = std::string(text);
}

std::optional<std::string> last_dictation() {
  auto& r = records();
  std::lock_guard lock(r.last_text_mutex);
  return r.last_text;
}

void forget(const framework::App& app) {
  auto& r = records();
  {
    std::lock_guard lock(r.last_text_mutex);
    // The epoch is bumped under the same lock keep_last_text takes, so a text from the old account
    // cannot be stored after the clear.
    ACCOUNT_EPOCH.fetch_add(1);
    zero_optional(r.last_text);
  }
  {
    std::lock_guard lock(r.last_dictation_mutex);
    if (r.last_dictation) base::zero(r.last_dictation->tail);
    r.last_dictation.reset();
  }
  // The Engine's own armed texts and any running session are cleared by the controller thread once
  // it handles Forget.
  if (auto* controller = app.try_state<Controller>()) controller->send(msg::Forget{});
}

void show_panel(const framework::App& app) { tray::open_panel(app); }

void dismiss_review(const framework::App& app, ReviewSlot& slot) {
  std::optional<review::Review> taken;
  {
    std::lock_guard lock(slot.mutex);
    // The escape capture is turned off even when no review was shown.
    taken = std::exchange(slot.review, std::nullopt);
    // Under the slot's lock, so a session storing a review cannot interleave.
    hotkey::ESCAPE_CAPTURE.store(false);
  }
  if (!taken) return;
  taken->request_close();
  if (auto window = app.window("review")) {
    bubble::hide_passive(*window);
    // The review window is cleared by sending it an empty text and an empty item list.
    base::json::Json empty = base::json::Json::object();
    empty["text"] = "";
    empty["items"] = base::json::Json::array();
    window->emit("review", empty);
  }
}

// ---- The controller thread -------------------------------------------------------------

namespace {

// A text waiting to be typed on the next chord press, tagged with the account epoch it belongs to.
struct Armed {
  std::string text;
  bool constancia = false;
  std::uint64_t epoch = 0;
};

// Owned by the controller thread and called from no other thread. Sessions and writers run on
// workers that share only the slots, the flags and the copies passed to them.
class Engine {
 public:
  Engine(framework::App app, Options options, std::shared_ptr<const text::Speller> speller,
         std::unique_ptr<audio::prepared::PreparedMic> mic, text::Corrector corrector, bool medical,
         std::shared_ptr<const text::TermTagger> tagger, std::shared_ptr<ReviewSlot> review_slot)
      : app_(std::move(app)),
        options_(std::move(options)),
        speller_(std::move(speller)),
        mic_(std::move(mic)),
        corrector_(std::move(corrector)),
        medical_(medical),
        tagger_(std::move(tagger)),
        review_slot_(std::move(review_slot)) {}

  // Ends any recording, wipes the armed text and joins every worker, so no worker outlives the
  // engine.
  ~Engine() {
    if (session_) end_session();
    disarm();
    reap(workers_, true);
  }

  void handle(Msg message) {
    // Each message first reaps finished workers; long_armed is read once under the slot's lock.
    reap(workers_, false);
    bool long_armed = false;
    {
      std::lock_guard lock(long_slot_->mutex);
      long_armed = long_slot_->text.has_value();
    }
    std::visit([&](auto& m) { on(m, long_armed); }, message);
  }

 private:
  void on(msg::Chord& m, bool long_armed) {
    switch (m.event) {
      case hotkey::ChordEvent::Pressed:
        pressed(long_armed);
        break;
      case hotkey::ChordEvent::Released:
        if (session_) end_session();
        break;
      case hotkey::ChordEvent::Escape:
        dismiss_review(app_, *review_slot_);
        break;
    }
  }

  void pressed(bool long_armed) {
    // While paused or while a long text is being written, presses are ignored.
    if (paused_ || writing_->load()) return;
    // Precedence on a press: an armed long text, then an armed short text, then a new recording.
    if (!session_ && long_armed) {
      // Set before the worker starts, so a second press during the writing is already ignored.
      writing_->store(true);
      workers_.push_back(worker([app = app_, slot = long_slot_, writing = writing_, waits = options_.waits] {
        write_long(app, slot, writing, waits);
      }));
      return;
    }
    if (!session_ && armed_) {
      // Moved out and reset, so an armed text is typed only once.
      Armed a = std::move(*armed_);
      armed_.reset();
      workers_.push_back(worker([app = app_, a = std::move(a), waits = options_.waits]() mutable {
        write_text(app, std::move(a.text), a.constancia, a.epoch, waits);
      }));
      return;
    }
    if (session_) return;
    // An update being installed restarts the application: a dictation now
    // would be cut off.
    if (TRANSCRIBING.load() || actualizacion::INSTALLING.load(std::memory_order_acquire)) {
      emit(app_, ui::Busy{});
      return;
    }
    start_session();
  }

  void start_session() {
    dismiss_review(app_, *review_slot_);
    // The term tagger is only handed to sessions of a medical profile.
    auto tagger = medical_ ? tagger_ : nullptr;
    auto started = mic_->start();
    // A microphone that will not start opens the panel and leaves no session behind.
    if (!started) {
      emit(app_, ui::MicrophoneFailed{started.error()});
      show_panel(app_);
      DICTATING.store(false);
      return;
    }
    auto& [capture, blocks] = *started;
    auto follow_stop = std::make_shared<std::atomic<bool>>(false);
    // The follower thread goes to the session inputs together with the flag that stops it.
    std::thread follower = bubble::follow(app_, follow_stop);
    show_tray(app_, 1);
    NOTICE.store(false);
    emit(app_, ui::Listening{capture.device()});
    TRANSCRIBING.store(true);
    SessionInputs in{.app = app_,
                     .blocks = std::move(blocks),
                     .stop = std::make_shared<std::atomic<bool>>(false),
                     .follow_stop = std::move(follow_stop),
                     .follower = std::move(follower),
                     .corrector = corrector_,
                     .grammar = std::nullopt,
                     .token = std::nullopt,
                     .tagger = std::move(tagger),
                     .review_slot = review_slot_,
                     .epoch = 0,
                     .waits = options_.waits};
    if (auto* sidecar = app_.try_state<Sidecar>()) {
      // A failed copy of the grammar client only means the session runs without grammar checks.
      try {
        in.grammar = sidecar->client_copy();
      } catch (...) {
        in.grammar.reset();
      }
    }
    if (const auto* server = server_app(app_)) in.token = servidor::session_token(*server);
    // The epoch is read at the start, so a sign-out during the session can be detected against it.
    in.epoch = ACCOUNT_EPOCH.load();
    auto stop = in.stop;
    workers_.push_back(worker([in = std::move(in)]() mutable { run_session(std::move(in)); }));
    session_.emplace(Session{std::move(capture), std::move(stop), options_.waits.tail});
    DICTATING.store(true);
  }

  void end_session() {
    // The session is moved out first, so session_ is already empty while it ends.
    Session s = std::move(*session_);
    session_.reset();
    Session::end(std::move(s));
    DICTATING.store(false);
  }

  void on(msg::Pause& m, bool) {
    paused_ = m.paused;
    PAUSED.store(m.paused);
    // Pausing ends any recording under way.
    if (session_) end_session();
    show_tray(app_, resting_tray());
    emit(app_, ui::Paused{m.paused});
  }

  void on(msg::Reload&, bool) {
    auto [corrector, medical] = profile_corrector(app_, speller_);
    corrector_ = std::move(corrector);
    medical_ = medical;
  }

  void on(msg::ArmText& m, bool) {
    // An empty text only withdraws a constancia; a rearmed text stays armed.
    if (!m.text) {
      if (armed_ && armed_->constancia) {
        disarm();
        emit(app_, ui::TextArmed{false, true});
      }
      return;
    }
    // A new text replaces the armed one, whose bytes are wiped.
    disarm();
    emit(app_, ui::TextArmed{true, true});
    armed_ = Armed{std::move(*m.text), true, ACCOUNT_EPOCH.load()};
  }

  void on(msg::Rearm& m, bool) {
    if (m.epoch != ACCOUNT_EPOCH.load()) {
      // A text of the account that just left is never typed for the next one.
      base::zero(m.text);
      return;
    }
    disarm();
    emit(app_, ui::TextArmed{true, false});
    armed_ = Armed{std::move(m.text), false, m.epoch};
  }

  void on(msg::Long& m, bool) {
    // While a long text is being written, newly sent paragraphs are discarded.
    if (m.paragraphs && writing_->load()) {
      for (auto& p : *m.paragraphs) base::zero(p);
      return;
    }
    arm_long(app_, *long_slot_, m.paragraphs);
    // The message's own copies are wiped either way.
    if (m.paragraphs)
      for (auto& p : *m.paragraphs) base::zero(p);
  }

  void on(msg::Forget&, bool) {
    if (session_) end_session();
    dismiss_review(app_, *review_slot_);
    if (armed_) {
      const bool constancia = armed_->constancia;
      base::zero(armed_->text);
      emit(app_, ui::TextArmed{false, constancia});
      armed_.reset();
    }
    // While a writer runs, the slot is emptied directly under its lock; otherwise arm_long is told
    // that nothing is armed.
    if (writing_->load()) {
      std::lock_guard lock(long_slot_->mutex);
      if (long_slot_->text)
        for (auto& p : long_slot_->text->pieces) base::zero(p);
      long_slot_->text.reset();
    } else {
      arm_long(app_, *long_slot_, std::nullopt);
    }
  }

  void disarm() {
    if (armed_) base::zero(armed_->text);
    armed_.reset();
  }

  framework::App app_;
  Options options_;
  std::shared_ptr<const text::Speller> speller_;
  std::unique_ptr<audio::prepared::PreparedMic> mic_;
  text::Corrector corrector_;
  bool medical_ = false;
  std::shared_ptr<const text::TermTagger> tagger_;
  std::shared_ptr<ReviewSlot> review_slot_;
  // Shared with the long-text writer worker.
  std::shared_ptr<LongSlot> long_slot_ = std::make_shared<LongSlot>();
  // Set by pressed and shared with write_long.
  std::shared_ptr<std::atomic<bool>> writing_ = std::make_shared<std::atomic<bool>>(false);
  bool paused_ = false;
  std::optional<Armed> armed_;
  std::optional<Session> session_;
  std::list<Worker> workers_;
};

void watch_accessibility(const framework::App& app, std::uint64_t ms0, const std::atomic<bool>& stop,
                         const Waits& waits) {
  // Waits first for watch_first, so the first check does not come before the hook settles.
  if (!sleep_unless(stop, waits.watch_first)) return;
  // Starts as listening, so only a change from the installed state is reported.
  bool previous = true;
  for (;;) {
    const bool now = hotkey::listening();
    if (now != previous) {
      hotkey_lost.store(!now);
      if (now) {
        // On recovery, readiness is reported again with the original load time.
        set_engine(app, ui::EngineReady{std::string(ENGINE_NAME), ms0});
        show_tray(app, resting_tray());
      } else {
        set_engine(app, ui::PermissionNeeded{});
        show_tray(app, 3);
      }
      previous = now;
    }
    if (!sleep_unless(stop, waits.watch_every)) return;
  }
}

// Carries the hook's chords to the controller as messages until either end closes.
std::thread chord_bridge(base::Receiver<hotkey::ChordEvent> chords, base::Sender<Msg> tx) {
  return spawn([chords = std::move(chords), tx = std::move(tx)]() mutable {
    for (;;) {
      // The 200 ms timeout lets the bridge notice a disconnected controller even when no chord
      // arrives.
      auto event = chords.recv_for(std::chrono::milliseconds(200));
      if (!event) {
        if (event.error() == base::RecvError::Closed) return;
        if (!tx.connected()) return;
        continue;
      }
      if (!tx.send(msg::Chord{*event})) return;
    }
  });
}

// Hands each message to the engine until the channel or the managed
// controller closes.
void serve(const framework::App& app, Engine& engine, base::Receiver<Msg>& receiver) {
  auto* state = app.try_state<Controller>();
  for (;;) {
    // The 200 ms timeout lets the loop notice a closed Controller while no message arrives.
    auto message = receiver.recv_for(std::chrono::milliseconds(200));
    if (!message) {
      if (message.error() == base::RecvError::Closed) return;
      if (state != nullptr && state->closed()) return;
      continue;
    }
    engine.handle(std::move(*message));
  }
}

}  // namespace

void controller(framework::App app, base::Sender<Msg> own, base::Receiver<Msg> receiver, Options options) {
  const auto t0 = Clock::now();
  auto speller = std::make_shared<const text::Speller>(text::Speller::builtin());
  auto mic = std::make_unique<audio::prepared::PreparedMic>(options.audio_host);
  auto [corrector, medical] = profile_corrector(app, speller);
  auto tagger = std::make_shared<const text::TermTagger>(text::TermTagger::builtin());
  // Measures the loading of the speller, microphone, corrector and tagger.
  const std::uint64_t ms0 = ms_since(t0);

  auto hook = hotkey::HotkeyHook::install(options.key_host, 59, 58, 120);
  if (!hook) {
    set_engine(app, ui::EngineFailed{"hotkey: " + hook.error()});
    show_tray(app, 3);
    // Closing the Controller makes later sends drop instead of queueing for a controller that
    // never runs.
    if (auto* state = app.try_state<Controller>()) state->close();
    return;
  }
  std::thread bridge = chord_bridge(std::move(hook->events), std::move(own));
  // A fresh hook starts out as listening.
  hotkey_lost.store(false);
  auto watch_stop = std::make_shared<std::atomic<bool>>(false);
  std::thread watcher =
      spawn([app, ms0, watch_stop, waits = options.waits] { watch_accessibility(app, ms0, *watch_stop, waits); });
  set_engine(app, ui::EngineReady{std::string(ENGINE_NAME), ms_since(t0)});
  show_tray(app, 0);
  {
    Engine engine(app, options, std::move(speller), std::move(mic), std::move(corrector), medical, std::move(tagger),
                  std::make_shared<ReviewSlot>());
    // The engine goes out of scope before the receiver closes, so its session ends and its workers
    // are joined first.
    serve(app, engine, receiver);
  }
  receiver.close();
  // The watcher is stopped and joined before the hook is destroyed.
  watch_stop->store(true);
  if (watcher.joinable()) watcher.join();
  { auto drop = std::move(*hook); }
  // The bridge returns only once its chord channel closes or the controller's side disconnects.
  if (bridge.joinable()) bridge.join();
}

}  // namespace zentar::desktop::dictation
