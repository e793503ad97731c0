/*
 * Runs one dictation session from the key press to the typed text. run_session anchors a writer to
 * the focused window, reads the text before the caret, records audio until stopped, sends it to
 * the server piece by piece, then corrects and types the transcript. Afterwards it remembers what
 * was typed as context for the next session and may start a clinical-term review. Audio, tokens
 * and texts are zeroed as each step finishes. Checks of ACCOUNT_EPOCH against the session's epoch
 * drop the work when the account changed midway, and SessionDone restores the bubble, tray and
 * TRANSCRIBING flag on every exit.
 */
#include <chrono>
#include <cmath>
#include <limits>

#include "dictation_internal.hpp"
#include "zentar/archivo/resampler.hpp"
#include "zentar/base/unicode.hpp"
#include "zentar/base/utf8.hpp"
#include "zentar/base/zero.hpp"
#include "zentar/core/typist.hpp"
#include "zentar/core/windows_writer.hpp"
#include "zentar/desktop/dictation/tray.hpp"
#include "zentar/hotkey/hook.hpp"
#include "zentar/inject/access.hpp"
#include "zentar/nube/transcript.hpp"
#include "zentar/nube/voice.hpp"
#include "zentar/nube/wav.hpp"

namespace zentar::desktop::dictation {

namespace {

using Clock = std::chrono::steady_clock;

// A UTF-8 continuation byte has its top two bits set to 10.
bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Counts code points by counting the bytes that are not continuations; "é", two bytes, counts as
// one.
std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) n += continuation(c) ? 0 : 1;
  return n;
}

// The last `n` characters of a UTF-8 text.
std::string_view last_chars(std::string_view text, std::size_t n) {
  std::size_t i = text.size();
  // Walks back from the end and counts a character at each lead byte. When `n` is at least the
  // text's character count, the whole text is returned; when `n` is 0, an empty view is returned.
  while (i > 0 && n > 0) {
    --i;
    if (!continuation(text[i])) --n;
  }
  return text.substr(i);
}

// Trailing and leading Unicode white space: editors show a typed space as a
// no-break space (U+00A0, U+202F) at the end of a line.
std::string_view trim_end(std::string_view s) {
  while (!s.empty()) {
    const char32_t c = base::utf8::last(s);
    if (!base::unicode::is_white_space(c)) break;
    // The number of bytes to drop is the length of the decoded code point encoded again.
    s.remove_suffix(base::utf8::encode(c).size());
  }
  return s;
}

// Drops leading white space one code point at a time, stopping at the first code point that is not
// white space.
std::string_view trim_start(std::string_view s) {
  while (!s.empty()) {
    const auto [c, rest] = base::utf8::split_first(s);
    if (!base::unicode::is_white_space(c)) break;
    s = rest;
  }
  return s;
}

// Copies each word into its own string, so the caller can zero the source text right away.
std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  for (const auto word : base::unicode::split_white(text)) words.emplace_back(word);
  return words;
}

// Returns the text of a Type step, else the text of a Replace step.
const std::string& action_text(const core::Action& action) {
  if (const auto* type = std::get_if<core::Action::Type>(&action.step)) return type->text;
  return std::get<core::Action::Replace>(action.step).text;
}

// The end of a session, on every path.
struct SessionDone {
  framework::App app;
  std::shared_ptr<std::atomic<bool>> follow_stop;
  std::chrono::milliseconds notice;

  SessionDone(framework::App a, std::shared_ptr<std::atomic<bool>> stop, std::chrono::milliseconds wait)
      : app(std::move(a)), follow_stop(std::move(stop)), notice(wait) {}
  SessionDone(const SessionDone&) = delete;
  SessionDone& operator=(const SessionDone&) = delete;
  // Stops the follower, then hides the bubble at once or, when NOTICE is set, after the notice
  // wait. The tray is reset unless paused, and TRANSCRIBING is cleared last.
  ~SessionDone() {
    follow_stop->store(true);
    if (NOTICE.load()) {
      // The delayed hide checks that no newer dictation or transcription started during the wait.
      spawn([app = app, wait = notice] {
        std::this_thread::sleep_for(wait);
        if (!DICTATING.load() && !TRANSCRIBING.load()) bubble::hide(app);
      }).detach();
    } else {
      bubble::hide(app);
    }
    // The tray's state is set before the flag clears, so whoever waits for
    // the end sees it.
    if (!PAUSED.load()) show_tray(app, resting_tray());
    TRANSCRIBING.store(false);
  }
};

}  // namespace

// The tail wait lets trailing speech reach the blocks before stop is set; the capture is then
// destroyed by moving it into a local that goes out of scope.
void Session::end(Session session) {
  std::this_thread::sleep_for(session.tail);
  session.stop->store(true);
  auto drop = std::move(session.capture);
}

// Collects blocks until stop or a closed stream, resampled to archivo::RATE and capped at
// MAX_SAMPLES, while keeping the log's block counts and peak and sending each level to the pages.
std::vector<float> record(base::Receiver<audio::AudioChunk>& blocks, const framework::App& app,
                          core::registro::Session& log, const std::atomic<bool>& stop,
                          std::chrono::milliseconds after_stop) {
  std::vector<float> out;
  std::optional<archivo::Resampler> resampler;
  std::optional<std::uint32_t> rate;
  std::optional<Clock::time_point> deadline;
  bool beyond_limit = false;  // audio came after the recording was full
  auto append = [&](std::vector<float> converted) {
    out.insert(out.end(), converted.begin(), converted.end());
    base::zero(converted);
  };
  for (;;) {
    // Starts as a timeout so that every branch below assigns a real result.
    std::expected<audio::AudioChunk, base::RecvError> got = std::unexpected(base::RecvError::Timeout);
    if (stop.load()) {
      // The capture is stopping: a block that does not come within the wait
      // is not waited for, so a lost acknowledgement never holds the session;
      // a stream that keeps going is cut after ten such waits.
      if (!deadline) deadline = Clock::now() + 10 * after_stop;
      // Example: with `after_stop` at 200 ms, recording ends at the latest 2 s after stop was
      // first seen.
      if (Clock::now() >= *deadline) break;
      got = blocks.recv_for(after_stop);
      // Once stopping, any receive error, a timeout or a closed stream, ends the recording.
      if (!got) break;
    } else {
      got = blocks.recv_for(std::chrono::milliseconds(50));
      if (!got) {
        // Before stop, timeouts only poll again every 50 ms; a closed stream ends the recording
        // with stop unset, which run_session reports as a lost microphone.
        if (got.error() == base::RecvError::Closed) break;
        continue;
      }
    }
    audio::AudioChunk& chunk = *got;
    ++log.blocks;
    // NaN levels never become the peak; a level above 0.01 marks a voiced block.
    if (!std::isnan(chunk.level)) log.peak = std::max(log.peak, chunk.level);
    if (chunk.level > 0.01f) ++log.voiced_blocks;
    emit(app, ui::Level{chunk.level});
    // On a rate change the old resampler is flushed first, so its buffered tail lands before audio
    // at the new rate. No resampler is used at archivo::RATE or when creation fails, and samples
    // are then appended as they are.
    if (!rate || *rate != chunk.rate) {
      if (resampler) append(resampler->flush());
      resampler.reset();
      rate = chunk.rate;
      std::uint32_t from = chunk.rate;
      // A rate beyond the int32 range is handed to the resampler as 48000.
      if (from > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) from = 48000;
      if (from != archivo::RATE) {
        if (auto made = archivo::Resampler::create(from)) resampler.emplace(std::move(*made));
      }
    }
    // The cap is checked before appending, so one block can push past MAX_SAMPLES; the excess is
    // cut below.
    if (out.size() < MAX_SAMPLES) {
      if (resampler)
        append(resampler->push(chunk.samples));
      else
        out.insert(out.end(), chunk.samples.begin(), chunk.samples.end());
    } else if (!chunk.samples.empty()) {
      beyond_limit = true;
    }
    base::zero(chunk.samples);
  }
  if (resampler) append(resampler->flush());
  if (beyond_limit || out.size() > MAX_SAMPLES) {
    log.event("dictado de más de 30 minutos (se transcribe lo primero)");
    if (out.size() > MAX_SAMPLES) {
      // The tail past the cap is zeroed before the resize drops it.
      base::zero_bytes(out.data() + MAX_SAMPLES, (out.size() - MAX_SAMPLES) * sizeof(float));
      out.resize(MAX_SAMPLES);
    }
  }
  return out;
}

// Each error gets one log line; SessionEnded opens the panel, the others notify the pages.
void cloud_failed(const framework::App& app, servidor::TranscribeError error, core::registro::Session& log) {
  switch (error) {
    case servidor::TranscribeError::SessionEnded:
      log.event("sesión cerrada");
      show_panel(app);
      break;
    case servidor::TranscribeError::UpdateRequired:
      log.event("versión vieja");
      emit(app, ui::UpdateRequired{});
      break;
    case servidor::TranscribeError::Connection:
      log.event("sin conexión");
      emit(app, ui::CloudFailed{"sinConexion"});
      break;
    case servidor::TranscribeError::Service:
      log.event("falló el servicio");
      emit(app, ui::CloudFailed{"servicio"});
      break;
  }
}

// Returns nullopt when no voice was found, the session or server is missing, or the joined text is
// blank. Each prepared piece is WAV-encoded and sent on its own. After the first failure, or an
// account change, the remaining pieces are only zeroed, but text from earlier pieces is still
// returned, joined by single spaces.
std::optional<std::string> transcribe_dictation(const framework::App& app, const std::optional<std::string>& token,
                                                std::uint64_t epoch, std::vector<float>& samples,
                                                core::registro::Session& log) {
  auto prepared = nube::prepare(samples);
  if (!prepared) {
    log.event("sin voz");
    emit(app, ui::NoVoice{});
    return std::nullopt;
  }
  const auto* server = server_app(app);
  if (!token || server == nullptr) {
    cloud_failed(app, servidor::TranscribeError::SessionEnded, log);
    for (auto& piece : prepared->pieces) base::zero(piece);
    return std::nullopt;
  }
  const auto hints = vocabulary(app);
  const auto t0 = Clock::now();
  std::vector<std::string> kept;
  bool failed = false;
  for (auto& piece : prepared->pieces) {
    if (failed || ACCOUNT_EPOCH.load() != epoch) {
      base::zero(piece);
      continue;
    }
    auto wav = nube::wav(piece);
    // Example: 32000 samples give 2.0 s, which clean receives with the piece's text.
    const double seconds = static_cast<double>(piece.size()) / 16000.0;
    base::zero(piece);
    auto text = servidor::transcribe(*server, *token, wav, false, hints);
    base::zero(wav);
    if (text) {
      kept.push_back(nube::clean(*text, seconds));
      base::zero(*text);
    } else {
      cloud_failed(app, text.error(), log);
      failed = true;
    }
  }
  log.timings.emplace_back("nube", ms_since(t0));
  std::string joined;
  for (auto& t : kept) {
    if (!joined.empty()) joined.push_back(' ');
    joined += t;
    base::zero(t);
  }
  if (base::unicode::trim(joined).empty()) {
    base::zero(joined);
    return std::nullopt;
  }
  return joined;
}

// Leading white space is trimmed before the text goes back to the controller to be re-armed.
void arm_for_later(const framework::App& app, std::string_view text, std::uint64_t epoch) {
  emit(app, ui::FocusLost{});
  if (auto* controller = app.try_state<Controller>())
    controller->send(msg::Rearm{std::string(trim_start(text)), epoch});
}

// If the last dictation was in this window and was marked unreliable, only its stored tail is
// used, and only when no user input came since. Otherwise the four characters before the caret are
// read, and the stored tail is the fallback.
std::optional<std::string> caret_context(std::uint64_t window) {
  bool match = false;
  bool reliable = false;
  std::optional<std::string> fallback;
  {
    auto& r = records();
    std::lock_guard lock(r.last_dictation_mutex);
    if (r.last_dictation && r.last_dictation->window == window) {
      match = true;
      reliable = r.last_dictation->reliable;
      if (r.last_dictation->input_count == hotkey::USER_INPUT_EVENTS.load()) fallback = r.last_dictation->tail;
    }
  }
  if (match && !reliable) return fallback;
  auto before = inject::text_before_caret(4);
  // A reading that contains this byte sequence is not used as context.
  if (before && before->find("\xEF\xBF\xBC") == std::string::npos) return before;
  return fallback;
}

// Stores the last four characters typed with the window and the input count. When the focus held,
// the entry is reliable only if the screen's text before the caret, lowercased and without
// trailing white space, ends with that tail, e.g. screen "undo" and tail "ndo ". When the focus
// did not hold, it is marked reliable without reading the screen.
void remember_dictation(std::uint64_t window, std::string_view typed, bool focus_held, std::uint64_t epoch) {
  if (typed.empty()) return;
  const std::string tail(last_chars(typed, 4));
  bool reliable = !focus_held;
  if (!reliable) {
    if (auto before = inject::text_before_caret(8)) {
      const std::string shown = base::unicode::to_lower(trim_end(*before));
      const std::string mine = base::unicode::to_lower(trim_end(tail));
      reliable = shown.ends_with(mine);
    }
  }
  auto& r = records();
  std::lock_guard lock(r.last_dictation_mutex);
  // The epoch is checked under the lock, so an account change that cleared the record is not
  // undone.
  if (ACCOUNT_EPOCH.load() != epoch) return;
  if (r.last_dictation) base::zero(r.last_dictation->tail);
  r.last_dictation = LastDictation{tail, window, hotkey::USER_INPUT_EVENTS.load(), reliable};
}

namespace {

// What a dictation left in the focused application, and what it could not type.
struct Outcome {
  // What the typist reports as typed; `typed_count` is its count of code points.
  std::string typed;
  std::size_t typed_count = 0;
  std::string untyped;  // armed for the next press
  std::string whole;    // the dictated text when it did not go out whole
};

// Writes one action through the anchored writer, holding the typing turn; a
// moved focus or a write cut short arms what did not reach the application.
void write_action(const SessionInputs& in, core::WindowsWriter& writer, const core::Typist& typist,
                  const core::Action& action, core::registro::Session& log, Outcome& outcome) {
  // A copy, so the part that did not go out can still be armed after the caller zeroes the action.
  std::string copy = action_text(action);
  if (writer.focus_ok()) {
    auto turn = TypingTurn::take(in.waits.typing_turn);
    auto written = turn ? writer.write(action)
                        : std::expected<void, std::string>(std::unexpected("another text is being typed"));
    if (written) {
      outcome.typed = typist.typed();
      outcome.typed_count = char_count(outcome.typed);
    } else {
      log.event("falló la escritura");
      log.detail = written.error();
      // Only what did not reach the application waits for the next press.
      const std::size_t done_bytes = turn ? std::min(writer.typed_before_failure(), copy.size()) : 0;
      outcome.untyped = copy.substr(done_bytes);
      outcome.whole = copy;
      arm_for_later(in.app, outcome.untyped, in.epoch);
    }
  } else {
    log.event("cambió el foco");
    log.detail = writer.focus_report();
    outcome.untyped = copy;
    outcome.whole = copy;
    arm_for_later(in.app, outcome.untyped, in.epoch);
  }
  base::zero(copy);
}

// Corrects the transcript against the text before the caret and types it.
Outcome correct_and_type(const SessionInputs& in, core::WindowsWriter& writer, const std::optional<std::string>& context,
                         std::string& text, core::registro::Session& log) {
  Outcome outcome;
  // The typist corrects against the caret context and can use the grammar tool.
  core::Typist typist = core::Typist(in.corrector).with_language_tool(in.grammar).with_context(context);
  auto words = split_words(text);
  // The transcript is zeroed as soon as its words are copied.
  base::zero(text);
  const auto step = Clock::now();
  auto action = typist.update(words, true, true);
  for (auto& w : words) base::zero(w);
  log.timings.emplace_back("corrector", ms_since(step));
  // No action means nothing to type, so the outcome stays empty.
  if (!action) return outcome;
  if (ACCOUNT_EPOCH.load() == in.epoch) write_action(in, writer, typist, *action, log, outcome);
  // Zeroes the step's text whichever kind of step it is.
  std::visit([](auto& step_) { base::zero(step_.text); }, action->step);
  return outcome;
}

// For medicine, the typed text's clinical terms framed on screen.
void start_review(const SessionInputs& in, const std::string& typed, std::size_t typed_count,
                  std::vector<text::TermHit> hits) {
  auto started = review::start(in.app, typed, std::move(hits), typed_count,
                               review::Options{.account_epoch = &ACCOUNT_EPOCH, .epoch = in.epoch, .wait = {}});
  std::lock_guard lock(in.review_slot->mutex);
  // The account's change comes before its dismissal takes this lock: a
  // change seen here means the dismissal may have passed already, so the
  // review is dropped and Escape stays free.
  if (ACCOUNT_EPOCH.load() != in.epoch) {
    started.request_close();
    return;
  }
  // Escape is captured before the review is stored, both under the slot's
  // lock: a dismissal in between cannot leave the capture on.
  hotkey::ESCAPE_CAPTURE.store(true);
  in.review_slot->review = std::move(started);  // closes the one it replaces
}

}  // namespace

// Steps run in this order, and from each step on the earlier data is zeroed.
void run_session(SessionInputs in) {
  SessionDone done{in.app, in.follow_stop, in.waits.notice};
  const framework::App& app = in.app;
  auto writer = core::WindowsWriter::anchor();
  const std::uint64_t window = writer.window_id();
  // The context comes from the window the writer anchored to when the session began.
  auto context = caret_context(window);
  core::registro::Session log;

  auto step = Clock::now();
  std::vector<float> samples = record(in.blocks, app, log, *in.stop, in.waits.after_stop);
  log.timings.emplace_back("grabación", ms_since(step));
  const auto t_end = Clock::now();
  // `stop` still unset means the block stream closed by itself.
  if (!in.stop->load()) {
    log.event("micrófono desconectado");
    emit(app, ui::MicrophoneLost{});
  }
  emit(app, ui::Transcribing{});

  step = Clock::now();
  auto text = transcribe_dictation(app, in.token, in.epoch, samples, log);
  log.timings.emplace_back("preparar y nube", ms_since(step));
  base::zero(samples);
  samples = {};
  // The token is zeroed after its single use.
  if (in.token) base::zero(*in.token);

  // An account change during transcription drops the text, so nothing is typed and the outcome
  // stays empty.
  if (ACCOUNT_EPOCH.load() != in.epoch) {
    log.event("cambió la cuenta");
    if (text) base::zero(*text);
    text.reset();
  }
  Outcome outcome;
  if (text) outcome = correct_and_type(in, writer, context, *text, log);
  log.timings.emplace_back("desde soltar hasta escribir", ms_since(t_end));

  in.follow_stop->store(true);
  if (in.follower.joinable()) in.follower.join();
  core::registro::Session::finish(std::move(log), app, outcome.typed_count);

  std::vector<text::TermHit> hits;
  if (ACCOUNT_EPOCH.load() == in.epoch) {
    // The focus is checked again after typing, which sets how remember_dictation verifies the
    // tail.
    remember_dictation(window, outcome.typed, writer.focus_ok(), in.epoch);
    // A write cut short re-arms only the rest but remembers the whole text.
    keep_last_text(outcome.typed.empty() ? outcome.whole : outcome.typed, in.epoch);
    if (in.tagger) hits = in.tagger->tag(outcome.typed);
  }
  // Sent even when nothing was typed, with zero counts.
  emit(app, ui::Stopped{outcome.typed_count, hits.size()});
  // A review starts only when something was typed and the tagger found terms.
  if (outcome.typed_count > 0 && !hits.empty()) start_review(in, outcome.typed, outcome.typed_count, std::move(hits));
  base::zero(outcome.typed);
  base::zero(outcome.untyped);
  base::zero(outcome.whole);
}

}  // namespace zentar::desktop::dictation
