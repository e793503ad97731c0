#include "zentar/desktop/grabacion.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "zentar/archivo/diarizer.hpp"
#include "zentar/archivo/recording.hpp"
#include "zentar/base/unicode.hpp"
#include "zentar/base/utf8.hpp"
#include "zentar/base/zero.hpp"
#include "zentar/desktop/dictation.hpp"
#include "zentar/desktop/servidor.hpp"
#include "zentar/desktop/settings.hpp"
#include "zentar/nube/transcript.hpp"
#include "zentar/nube/wav.hpp"
#include "zentar/resumen/summary.hpp"
#include "zentar/resumen/verify.hpp"
#include "zentar/text/corrector.hpp"
#include "zentar/text/speller.hpp"
#include "zentar/text/tagger.hpp"

#ifndef ZENTAR_SUPPORT_EMAIL
#define ZENTAR_SUPPORT_EMAIL "soporte@quenlar.co"
#endif

namespace zentar::desktop::grabacion {

namespace {

using Clock = std::chrono::steady_clock;

Json optional_number(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }

Recordings& recordings(const framework::App& app) { return app.state<Recordings>(); }

void send_long(const framework::App& app, std::optional<std::vector<std::string>> pieces) {
  if (auto* controller = app.try_state<dictation::Controller>())
    controller->send(dictation::msg::Long{std::move(pieces)});
}

Clock::time_point now_of(const Hooks& hooks) { return hooks.now ? hooks.now() : Clock::now(); }

void wipe_text(std::optional<std::string>& text) {
  if (text) base::zero(*text);
  text.reset();
}

void wipe_done(std::optional<Done>& done) {
  if (done) {
    wipe(done->paragraphs);
    wipe_text(done->stopped);
  }
  done.reset();
}

}  // namespace

// Access to the slots for this file's free functions.
struct Slots {
  static std::optional<Done> take_result(Recordings& r) {
    std::lock_guard lock(r.result_mutex_);
    return std::exchange(r.result_, std::nullopt);
  }
  // Stores the transcript unless the job was cancelled; false when not kept.
  static bool accept(Recordings& r, Done& done) {
    std::lock_guard lock(r.result_mutex_);
    if (r.cancel.load(std::memory_order_acquire)) return false;
    wipe_done(r.result_);
    r.result_ = std::move(done);
    return true;
  }
  static std::optional<std::string> take_text(Recordings& r) {
    std::lock_guard lock(r.text_mutex_);
    return std::exchange(r.summary_text_, std::nullopt);
  }
  static bool accept_text(Recordings& r, std::string& text) {
    std::lock_guard lock(r.text_mutex_);
    if (r.summary_cancel.load(std::memory_order_acquire)) return false;
    wipe_text(r.summary_text_);
    r.summary_text_ = std::move(text);
    return true;
  }
  static std::optional<std::string> copy_text(Recordings& r) {
    std::lock_guard lock(r.text_mutex_);
    return r.summary_text_;
  }
  template <class F>
  static auto with_result(Recordings& r, F&& f) {
    std::lock_guard lock(r.result_mutex_);
    return f(r.result_);
  }
  static void set_stopper(Recordings& r, std::optional<resumen::Stopper> stopper) {
    std::lock_guard lock(r.stopper_mutex_);
    r.stopper_ = std::move(stopper);
  }
  static std::optional<resumen::Stopper> stopper(Recordings& r) {
    std::lock_guard lock(r.stopper_mutex_);
    return r.stopper_;
  }
  static Job job(Recordings& r) {
    std::lock_guard lock(r.job_mutex_);
    return r.job_;
  }
  static SummaryState summary(Recordings& r) {
    std::lock_guard lock(r.summary_mutex_);
    return r.summary_;
  }
};

// ---- JSON ---------------------------------------------------------------------

Json to_json(const Job& job) {
  Json j = Json::object();
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, job::Idle>) {
          j["kind"] = "idle";
        } else if constexpr (std::is_same_v<T, job::Preparing>) {
          j["kind"] = "preparing";
          j["step"] = v.step;
        } else if constexpr (std::is_same_v<T, job::Transcribing>) {
          j["kind"] = "transcribing";
          j["file"] = v.file;
          j["done"] = v.done;
          j["total"] = optional_number(v.total);
          j["eta"] = optional_number(v.eta);
          j["waiting"] = v.waiting;
        } else if constexpr (std::is_same_v<T, job::Ready>) {
          j["kind"] = "ready";
          j["file"] = v.file;
          j["seconds"] = v.seconds;
          j["words"] = v.words;
          j["speakers"] = v.speakers;
          j["stopped"] = v.stopped ? Json(*v.stopped) : Json(nullptr);
          j["done"] = v.done;
        } else if constexpr (std::is_same_v<T, job::Failed>) {
          j["kind"] = "failed";
          j["reason"] = v.reason;
        } else {
          j["kind"] = "cancelled";
        }
      },
      job);
  return j;
}

Json to_json(const SummaryState& state) {
  Json j = Json::object();
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, summary_state::Idle>) {
          j["kind"] = "idle";
        } else if constexpr (std::is_same_v<T, summary_state::Downloading>) {
          j["kind"] = "downloading";
        } else if constexpr (std::is_same_v<T, summary_state::Starting>) {
          j["kind"] = "starting";
        } else if constexpr (std::is_same_v<T, summary_state::Working>) {
          j["kind"] = "working";
          j["step"] = v.step;
          j["done"] = v.done;
          j["total"] = v.total;
        } else if constexpr (std::is_same_v<T, summary_state::Ready>) {
          j["kind"] = "ready";
          j["unsupported"] = v.unsupported;
        } else {
          j["kind"] = "failed";
          j["reason"] = v.reason;
        }
      },
      state);
  return j;
}

// ---- State ------------------------------------------------------------------------

Recordings::Recordings(Hooks hooks) : hooks_(std::move(hooks)) {
  if (hooks_.support_address.empty()) hooks_.support_address = ZENTAR_SUPPORT_EMAIL;
}

Recordings& manage(framework::App& app, Hooks hooks) {
  if (auto* r = app.try_state<Recordings>()) return *r;
  app.manage(std::make_shared<Recordings>(std::move(hooks)));
  return app.state<Recordings>();
}

void set_job(const framework::App& app, const Job& job) {
  auto& r = recordings(app);
  std::lock_guard report(r.job_report_);
  {
    std::lock_guard lock(r.job_mutex_);
    r.job_ = job;
  }
  app.emit(JOB_EVENT, to_json(job));
}

void set_summary(const framework::App& app, const SummaryState& state) {
  auto& r = recordings(app);
  std::lock_guard report(r.summary_report_);
  {
    std::lock_guard lock(r.summary_mutex_);
    r.summary_ = state;
  }
  app.emit(SUMMARY_EVENT, to_json(state));
}

namespace {

// Held by every job thread: an unexpected end is reported as failed, and the
// one-job flag is always freed.
class Release {
 public:
  Release(framework::App app, bool summary) : app_(std::move(app)), summary_(summary) {}
  Release(const Release&) = delete;
  Release& operator=(const Release&) = delete;
  ~Release() {
    if (failed_) {
      const std::string reason =
          "Error interno. Intente de nuevo; si se repite, escriba a " + recordings(app_).hooks().support_address + ".";
      if (summary_)
        set_summary(app_, summary_state::Failed{reason});
      else
        set_job(app_, job::Failed{reason});
    }
    recordings(app_).busy.store(false);
  }
  void failed() { failed_ = true; }

 private:
  framework::App app_;
  bool summary_;
  bool failed_ = false;
};

template <class F>
void guarded(const framework::App& app, bool summary, F&& body) {
  Release release(app, summary);
  try {
    body();
  } catch (...) {
    release.failed();
  }
}

}  // namespace

// ---- Commands ---------------------------------------------------------------------

std::expected<void, std::string> start_recording(const framework::App& app, const std::string& path, bool speakers,
                                                 std::optional<std::uint32_t> count, bool precise) {
  (void)precise;
  auto& r = recordings(app);
  const auto* server = app.try_state<desktop::App>();
  auto token = server != nullptr ? servidor::session_token(*server) : std::nullopt;
  if (!token) return std::unexpected(std::string(SIGNED_OUT));
  if (r.busy.exchange(true)) {
    base::zero(*token);
    return std::unexpected(std::string(JOB_RUNNING));
  }
  r.cancel.store(false, std::memory_order_release);
  r.forget.store(false, std::memory_order_release);
  auto old = Slots::take_result(r);
  wipe_done(old);
  auto old_text = Slots::take_text(r);
  wipe_text(old_text);
  set_summary(app, summary_state::Idle{});
  send_long(app, std::nullopt);
  if (count == 0) count.reset();
  try {
    std::thread(transcription_thread, app, path, std::move(*token), speakers, count).detach();
  } catch (const std::system_error&) {
    r.busy.store(false);
    return std::unexpected(std::string(INTERNAL));
  }
  return {};
}

void cancel_recording(const framework::App& app) { recordings(app).cancel.store(true, std::memory_order_release); }

std::pair<Job, SummaryState> recording_status(const framework::App& app) {
  auto& r = recordings(app);
  Job job = Slots::job(r);
  return {std::move(job), Slots::summary(r)};
}

std::expected<void, std::string> start_summary(const framework::App& app, const std::vector<std::string>& names) {
  auto& r = recordings(app);
  if (r.busy.exchange(true)) return std::unexpected(std::string(WAIT_FOR_JOB));
  auto text = text_of(app, "transcripcion", names, true);
  if (!text) {
    r.busy.store(false);
    return std::unexpected(text.error());
  }
  r.summary_cancel.store(false, std::memory_order_release);
  r.forget.store(false, std::memory_order_release);
  try {
    std::thread(summary_thread, app, std::move(*text)).detach();
  } catch (const std::system_error&) {
    r.busy.store(false);
    return std::unexpected(std::string(INTERNAL));
  }
  return {};
}

void cancel_summary(const framework::App& app) {
  auto* r = app.try_state<Recordings>();
  if (r == nullptr) return;
  r->summary_cancel.store(true, std::memory_order_release);
  if (auto stopper = Slots::stopper(*r)) stopper->stop();
}

void forget(const framework::App& app) {
  auto* r = app.try_state<Recordings>();
  if (r == nullptr) return;
  r->forget.store(true, std::memory_order_release);
  r->cancel.store(true, std::memory_order_release);
  cancel_summary(app);
  auto done = Slots::take_result(*r);
  wipe_done(done);
  auto text = Slots::take_text(*r);
  wipe_text(text);
  set_job(app, job::Idle{});
  set_summary(app, summary_state::Idle{});
}

// ---- Rendering and export ---------------------------------------------------------

std::string render(std::span<const Paragraph> paragraphs, std::span<const std::string> names, bool times) {
  std::string out;
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    const auto& p = paragraphs[i];
    if (i > 0) out += "\n\n";
    if (times) out += "[" + archivo::clock(p.start) + "] ";
    if (p.speaker) {
      const std::size_t s = *p.speaker;
      const std::string_view name = s < names.size() ? base::unicode::trim(names[s]) : std::string_view();
      if (!name.empty())
        out.append(name).append(": ");
      else
        out += "Hablante " + std::to_string(s + 1) + ": ";
    }
    out += p.text;
  }
  return out;
}

std::string export_bytes(std::string_view text) {
  std::string out = "\xEF\xBB\xBF";
  out.reserve(3 + text.size() + text.size() / 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

std::expected<void, std::string> replace_file(const std::filesystem::path& path, std::string_view bytes) {
  const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  std::string tmp = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(std::string(std::strerror(err)));
  };
  // A saved transcript is an ordinary document of the user's (mkostemp makes 0600).
  if (::fchmod(fd, 0644) != 0) return fail(errno);
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(std::string(std::strerror(err)));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(std::string(std::strerror(err)));
  }
  return {};
}

std::expected<std::string, std::string> text_of(const framework::App& app, std::string_view which,
                                                std::span<const std::string> names, bool times) {
  auto& r = recordings(app);
  if (which == "resumen") {
    auto text = Slots::copy_text(r);
    if (!text) return std::unexpected(std::string(NO_SUMMARY));
    return std::move(*text);
  }
  return Slots::with_result(r, [&](const std::optional<Done>& done) -> std::expected<std::string, std::string> {
    if (!done) return std::unexpected(std::string(NO_TRANSCRIPT));
    return render(done->paragraphs, names, times);
  });
}

std::expected<std::string, std::string> recording_text(const framework::App& app, std::string_view which,
                                                       std::span<const std::string> names, bool times) {
  return text_of(app, which, names, times);
}

std::expected<void, std::string> save_recording(const framework::App& app, const std::filesystem::path& path,
                                                std::string_view which, std::span<const std::string> names,
                                                bool times) {
  auto text = text_of(app, which, names, times);
  if (!text) return std::unexpected(text.error());
  auto bytes = export_bytes(*text);
  base::zero(*text);
  auto written = replace_file(path, bytes);
  base::zero(bytes);
  if (!written) return std::unexpected(std::string(SAVE_FAILED) + written.error());
  return {};
}

std::expected<void, std::string> write_recording(const framework::App& app, std::string_view which,
                                                 std::span<const std::string> names, bool times) {
  auto text = text_of(app, which, names, times);
  if (!text) return std::unexpected(text.error());
  std::vector<std::string> pieces;
  std::size_t from = 0;
  while (true) {
    const auto at = text->find("\n\n", from);
    pieces.emplace_back(text->substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) break;
    from = at + 2;
  }
  base::zero(*text);
  send_long(app, std::move(pieces));
  return {};
}

std::uint64_t recording_speakers(const framework::App& app) {
  return Slots::with_result(recordings(app), [](const std::optional<Done>& done) -> std::uint64_t {
    return done ? speaker_count(done->paragraphs) : 0;
  });
}

// ---- Small pieces -----------------------------------------------------------------

std::optional<double> eta(double active, double done, std::optional<double> total) {
  if (!total || !(done > 30.0)) return std::nullopt;
  return active * std::max(*total - done, 0.0) / done;
}

std::string file_name(const std::string& path) {
  const auto name = std::filesystem::path(path).filename().string();
  return base::utf8::sanitize(name);
}

std::uint64_t word_count(std::span<const Paragraph> paragraphs) {
  std::uint64_t words = 0;
  for (const auto& p : paragraphs) words += base::unicode::split_white(p.text).size();
  return words;
}

std::uint64_t speaker_count(std::span<const Paragraph> paragraphs) {
  std::uint64_t n = 0;
  for (const auto& p : paragraphs)
    if (p.speaker) n = std::max<std::uint64_t>(n, *p.speaker + 1);
  return n;
}

std::string_view step_text(std::string_view key) {
  if (key == "hechos") return "Leyendo la transcripción";
  if (key == "esencial") return "Escribiendo lo esencial";
  return "Escribiendo el resumen";
}

unsigned server_threads(unsigned processor_threads) {
  if (processor_threads == 0) return 4;
  return std::max(1u, processor_threads / 2);
}

void wipe(std::vector<Paragraph>& paragraphs) {
  for (auto& p : paragraphs) base::zero(p.text);
  paragraphs.clear();
}

// ---- The transcription job ----------------------------------------------------------

namespace {

// Why a file stopped before its end, with the point reached.
std::string reached_note(std::string_view reason, double processed) {
  std::string note(reason);
  while (!note.empty() && (note.back() == '.' || note.back() == ' ')) note.pop_back();
  return note + ". Se transcribió hasta " + archivo::clock(processed) + ".";
}

void zero_block(std::vector<float>& block) {
  block.resize(block.capacity());
  base::zero(block);
  block.shrink_to_fit();
}

}  // namespace

std::expected<Transcribed, std::string> transcribe(const framework::App& app, const std::string& token,
                                                   const std::string& path, const std::string& file, bool speakers,
                                                   std::optional<std::uint32_t> count) {
  auto& r = recordings(app);
  const Hooks& hooks = r.hooks();
  set_job(app, job::Preparing{std::string(STEP_OPENING)});

  auto recording = archivo::Recording::open(path);
  if (!recording) return std::unexpected(recording.error());

  std::optional<archivo::Diarizer> diarizer;
  if (speakers) {
    auto dir = hooks.installed ? hooks.installed(app, "hablantes") : std::nullopt;
    if (!dir) return std::unexpected(std::string(NO_SPEAKER_MODELS));
    archivo::DiarizerOptions options;
    if (count && *count > 0) options.speakers = *count;
    auto created = archivo::Diarizer::create(*dir / "segmentacion.onnx", *dir / "huella.onnx", options);
    if (!created) return std::unexpected(created.error());
    diarizer = std::move(*created);
  }

  const std::optional<double> total = recording->duration();
  archivo::CloudTranscriber transcriber(std::move(diarizer));
  const std::vector<std::string> vocabulary = dictation::vocabulary(app);
  const auto* server = app.try_state<desktop::App>();
  const auto started = now_of(hooks);
  Clock::duration paused{0};
  std::optional<Clock::time_point> last_report;
  std::optional<servidor::TranscribeError> failure;
  std::uint64_t samples = 0;

  const archivo::OnProgress on_progress = [&](double done) {
    if (dictation::DICTATING.load(std::memory_order_acquire) ||
        dictation::TRANSCRIBING.load(std::memory_order_acquire)) {
      set_job(app, job::Transcribing{file, done, total, std::nullopt, true});
      const auto t0 = now_of(hooks);
      while ((dictation::DICTATING.load(std::memory_order_acquire) ||
              dictation::TRANSCRIBING.load(std::memory_order_acquire)) &&
             !r.cancel.load(std::memory_order_acquire))
        std::this_thread::sleep_for(hooks.dictation_poll);
      paused += now_of(hooks) - t0;
      last_report.reset();
    }
    if (r.cancel.load(std::memory_order_acquire)) return false;
    const auto now = now_of(hooks);
    if (last_report && now - *last_report < std::chrono::seconds(1)) return true;
    last_report = now;
    const auto spent = now - started;
    const double active = spent > paused ? std::chrono::duration<double>(spent - paused).count() : 0.0;
    set_job(app, job::Transcribing{file, done, total, eta(active, done, total), false});
    return true;
  };

  const archivo::OnPiece on_piece = [&](std::span<const float> piece) -> std::optional<std::string> {
    auto wav = nube::wav(piece);
    auto reply = server != nullptr ? servidor::transcribe(*server, token, wav, true, vocabulary)
                                   : std::expected<std::string, servidor::TranscribeError>(
                                         std::unexpected(servidor::TranscribeError::Service));
    base::zero(wav);
    if (!reply) {
      if (!failure) failure = reply.error();
      return std::nullopt;
    }
    auto text = nube::clean(*reply, static_cast<double>(piece.size()) / 16000.0);
    base::zero(*reply);
    return text;
  };

  bool stopped = false;
  std::optional<std::string> read_failure;
  while (true) {
    auto block = recording->next_block();
    if (!block) {
      // Audio read before a damaged spot is still transcribed; only a file
      // that gives nothing at all fails.
      if (samples == 0) return std::unexpected(block.error());
      read_failure = block.error();
      break;
    }
    if (!*block) break;
    const bool go_on = transcriber.push(**block, on_progress, on_piece);
    samples += (*block)->size();
    zero_block(**block);
    if (!go_on) {
      stopped = true;
      break;
    }
  }
  if (!read_failure && recording->stopped_early()) read_failure = *recording->stopped_early();

  auto transcript = std::move(transcriber).finish(on_progress, on_piece, stopped);
  if (r.cancel.load(std::memory_order_acquire)) {
    wipe(transcript.paragraphs);
    return std::unexpected(std::string(CANCELLED));
  }

  const std::string reached = archivo::clock(transcript.processed);
  std::optional<std::string> note;
  if (failure) {
    switch (*failure) {
      case servidor::TranscribeError::SessionEnded:
      case servidor::TranscribeError::UpdateRequired: {
        // What was transcribed before the server refused is kept.
        const bool ended = *failure == servidor::TranscribeError::SessionEnded;
        if (transcript.paragraphs.empty()) return std::unexpected(std::string(ended ? SESSION_ENDED : UPDATE_REQUIRED));
        note = ended ? "La sesión se cerró: se transcribió hasta " + reached +
                           ". Entre de nuevo con su correo y vuelva a transcribir la grabación."
                     : "Quenlar necesita una versión más nueva: se transcribió hasta " + reached + ". " +
                           std::string(UPDATE_REQUIRED);
        break;
      }
      case servidor::TranscribeError::Connection:
        note = "Se perdió la conexión a internet: se transcribió hasta " + reached +
               ". Revise su conexión y vuelva a transcribir la grabación.";
        break;
      case servidor::TranscribeError::Service:
        note = "El servicio de transcripción falló: se transcribió hasta " + reached +
               ". Intente de nuevo en unos minutos.";
        break;
    }
  } else if (read_failure) {
    note = reached_note(*read_failure, transcript.processed);
  }

  set_job(app, job::Preparing{std::string(STEP_FINISHING)});
  std::vector<Paragraph> kept;
  if (!transcript.paragraphs.empty()) {
    const auto speller = std::make_shared<const text::Speller>(text::Speller::builtin());
    const auto corrector = dictation::profile_corrector(app, speller).first;
    for (auto& p : transcript.paragraphs) {
      std::string corrected = corrector.correct_recording(p.text);
      base::zero(p.text);
      if (base::unicode::trim(corrected).empty()) {
        base::zero(corrected);
        continue;
      }
      kept.push_back(Paragraph{p.speaker, std::move(corrected), p.start});
    }
  }
  transcript.paragraphs.clear();

  Transcribed out;
  out.done = Done{std::move(kept), std::move(note), transcript.processed};
  out.seconds = total ? *total : static_cast<double>(samples) / 16000.0;
  return out;
}

void transcription_thread(framework::App app, std::string path, std::string token, bool speakers,
                          std::optional<std::uint32_t> count) {
  guarded(app, false, [&] {
    auto& r = recordings(app);
    const std::string file = file_name(path);
    auto outcome = transcribe(app, token, path, file, speakers, count);
    base::zero(token);
    if (outcome) {
      const auto words = word_count(outcome->done.paragraphs);
      const auto speakers_found = speaker_count(outcome->done.paragraphs);
      const auto stopped = outcome->done.stopped;
      const double processed = outcome->done.processed;
      if (Slots::accept(r, outcome->done)) {
        set_job(app, job::Ready{file, outcome->seconds, words, speakers_found, stopped, processed});
        // A wipe that came between the store and the report has already
        // taken the transcript: the page must not keep showing it.
        if (r.forget.load(std::memory_order_acquire)) set_job(app, job::Idle{});
      } else {
        wipe(outcome->done.paragraphs);
        set_job(app, r.forget.load(std::memory_order_acquire) ? Job(job::Idle{}) : Job(job::Cancelled{}));
      }
    } else if (r.forget.load(std::memory_order_acquire)) {
      set_job(app, job::Idle{});
    } else if (!r.cancel.load(std::memory_order_acquire)) {
      set_job(app, job::Failed{outcome.error()});
    } else {
      set_job(app, job::Cancelled{});
    }
  });
}

// ---- The summary job ----------------------------------------------------------------

std::expected<Summarized, std::string> summary(const framework::App& app, const std::string& transcript) {
  auto& r = recordings(app);
  const Hooks& hooks = r.hooks();
  set_summary(app, summary_state::Downloading{});
  auto dir = hooks.fetch_now ? hooks.fetch_now(app, "resumen")
                             : std::expected<std::filesystem::path, std::string>(
                                   std::unexpected(std::string("No está disponible para descargar.")));
  if (!dir) return std::unexpected(dir.error());
  if (r.summary_cancel.load(std::memory_order_acquire)) return std::unexpected(std::string(CANCELLED));
  set_summary(app, summary_state::Starting{});

  const unsigned processors = hooks.processor_threads ? hooks.processor_threads() : std::thread::hardware_concurrency();
  resumen::StartOptions options = hooks.model;
  // Kept at once, so a cancel or the exit can kill a server that is still
  // loading; a cancel that came just before is honoured here.
  options.on_spawned = [&r](const resumen::Stopper& stopper) {
    Slots::set_stopper(r, stopper);
    if (r.summary_cancel.load(std::memory_order_acquire)) stopper.stop();
  };
  auto model = resumen::LocalModel::start_in(*dir, server_threads(processors), std::move(options));
  if (r.summary_cancel.load(std::memory_order_acquire)) return std::unexpected(std::string(CANCELLED));
  if (!model) return std::unexpected(model.error());
  Slots::set_stopper(r, model->stopper());
  if (r.summary_cancel.load(std::memory_order_acquire)) return std::unexpected(std::string(CANCELLED));

  const auto* server = app.try_state<desktop::App>();
  const auto specialty = server != nullptr ? Settings::load(*server).specialty : text::user::Specialty::Medicine;
  auto paragraphs = resumen::split_paragraphs(transcript);
  const resumen::Progress progress = [&](std::string_view step, std::size_t done, std::size_t total) {
    set_summary(app, summary_state::Working{std::string(step_text(step)), done, total});
  };
  auto text = resumen::summarize(*model, specialty, paragraphs, progress, &r.summary_cancel);
  for (auto& p : paragraphs) base::zero(p);
  {
    // The server goes before the check.
    auto gone = std::move(*model);
  }
  if (!text) return std::unexpected(text.error());
  const auto tagger = text::TermTagger::builtin();
  Summarized out;
  out.unsupported = resumen::verify::unsupported(*text, transcript, tagger);
  out.text = std::move(*text);
  return out;
}

void summary_thread(framework::App app, std::string transcript) {
  guarded(app, true, [&] {
    auto& r = recordings(app);
    auto outcome = summary(app, transcript);
    base::zero(transcript);
    Slots::set_stopper(r, std::nullopt);
    if (!outcome) {
      if (r.summary_cancel.load(std::memory_order_acquire))
        set_summary(app, summary_state::Idle{});
      else
        set_summary(app, summary_state::Failed{outcome.error()});
      return;
    }
    if (Slots::accept_text(r, outcome->text)) {
      set_summary(app, summary_state::Ready{std::move(outcome->unsupported)});
      // A wipe between the store and the report has taken the summary.
      if (r.forget.load(std::memory_order_acquire)) set_summary(app, summary_state::Idle{});
    } else {
      base::zero(outcome->text);
      set_summary(app, summary_state::Idle{});
    }
  });
}

}  // namespace zentar::desktop::grabacion
