// Recording jobs: the managed state, the job and summary states and their
// events, the commands that start, cancel and forget a job, and small pieces.
#include <thread>

#include "grabacion_internal.hpp"
#include "zentar/base/unicode.hpp"
#include "zentar/base/utf8.hpp"
#include "zentar/desktop/account/servidor.hpp"

#ifndef ZENTAR_SUPPORT_EMAIL
// This fallback support address is used only when the build defines none. The Recordings
// constructor puts it in place when the hooks leave the address empty.
#define ZENTAR_SUPPORT_EMAIL "soporte@quenlar.co"
#endif

namespace zentar::desktop::grabacion {

namespace {

// A missing number becomes JSON null rather than the key being left out.
Json optional_number(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

// ---- JSON ---------------------------------------------------------------------

Json to_json(const Job& job) {
  // "kind" is set before any other key in each branch; the unit test expects it first in the dump.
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

// Same shape as the job's JSON. Any alternative not named above is reported as "failed" with its
// reason.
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

// Calling this again returns the state already managed, and the new hooks are dropped.
Recordings& manage(framework::App& app, Hooks hooks) {
  if (auto* r = app.try_state<Recordings>()) return *r;
  app.manage(std::make_shared<Recordings>(std::move(hooks)));
  return app.state<Recordings>();
}

void set_job(const framework::App& app, const Job& job) {
  auto& r = recordings(app);
  // job_report_ is held across both the store and the emit, so two reports cannot interleave:
  // events leave in the order the states were stored, and the last event matches the stored job.
  // job_mutex_ covers only the store, so Slots::job readers never wait on an emit.
  std::lock_guard report(r.job_report_);
  {
    std::lock_guard lock(r.job_mutex_);
    r.job_ = job;
  }
  app.emit(JOB_EVENT, to_json(job));
}

void set_summary(const framework::App& app, const SummaryState& state) {
  auto& r = recordings(app);
  // Same two-lock order as set_job, applied to the summary state.
  std::lock_guard report(r.summary_report_);
  {
    std::lock_guard lock(r.summary_mutex_);
    r.summary_ = state;
  }
  app.emit(SUMMARY_EVENT, to_json(state));
}

// When failed, the internal-error text with the support address goes to the summary or the job
// channel. In every case the busy flag is cleared afterwards, so no new job can start before the
// failure is reported.
Release::~Release() {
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

// ---- Commands ---------------------------------------------------------------------

std::expected<void, std::string> start_recording(const framework::App& app, const std::string& path, bool speakers,
                                                 std::optional<std::uint32_t> count, bool precise) {
  (void)precise;
  auto& r = recordings(app);
  const auto* server = app.try_state<desktop::App>();
  auto token = server != nullptr ? servidor::session_token(*server) : std::nullopt;
  // A signed-out user is refused before the busy flag or any state is touched; the integration
  // test checks that no event is emitted.
  if (!token) return std::unexpected(std::string(SIGNED_OUT));
  // exchange returns the old value, so true means another job or summary holds the flag. The token
  // is zeroed because it will not be handed on.
  if (r.busy.exchange(true)) {
    base::zero(*token);
    return std::unexpected(std::string(JOB_RUNNING));
  }
  // The flags are cleared before the new thread starts, so a cancel or wipe left from the last job
  // does not stop this one.
  r.cancel.store(false, std::memory_order_release);
  r.forget.store(false, std::memory_order_release);
  // Starting a transcription wipes the previous transcript and summary, reports the summary idle,
  // and stops any long text still being typed.
  auto old = Slots::take_result(r);
  wipe_done(old);
  auto old_text = Slots::take_text(r);
  wipe_text(old_text);
  set_summary(app, summary_state::Idle{});
  send_long(app, std::nullopt);
  // A count of 0 is treated as no count; a count that is already empty compares unequal to 0 and
  // stays empty.
  if (count == 0) count.reset();
  try {
    // If the thread cannot be created, the flag is freed here, because no Release will run to free
    // it.
    std::thread(transcription_thread, app, path, std::move(*token), speakers, count).detach();
  } catch (const std::system_error&) {
    r.busy.store(false);
    return std::unexpected(std::string(INTERNAL));
  }
  return {};
}

void cancel_recording(const framework::App& app) { recordings(app).cancel.store(true, std::memory_order_release); }

// The two states are read under separate locks, so the pair may come from slightly different
// moments.
std::pair<Job, SummaryState> recording_status(const framework::App& app) {
  auto& r = recordings(app);
  Job job = Slots::job(r);
  return {std::move(job), Slots::summary(r)};
}

// The same busy flag as transcription is used, so a summary and a transcription never run
// together. The transcript is rendered with times and the given names; if there is none, the flag
// is freed and NO_TRANSCRIPT is returned.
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

// Does nothing when no Recordings state is managed. Otherwise it raises the flag and stops the
// model server if a stopper has been stored.
void cancel_summary(const framework::App& app) {
  auto* r = app.try_state<Recordings>();
  if (r == nullptr) return;
  r->summary_cancel.store(true, std::memory_order_release);
  if (auto stopper = Slots::stopper(*r)) stopper->stop();
}

// cancel is raised before the result is taken; accept checks cancel under the result lock, so a
// job finishing later cannot store a transcript. Both pages are then reported idle.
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

// ---- Small pieces -----------------------------------------------------------------

std::optional<double> eta(double active, double done, std::optional<double> total) {
  // An ETA needs a total and more than 30 s done; the negated test also rejects NaN. For example,
  // eta(12, 60, 600) is 12 × 540 / 60 = 108, and done past total gives 0.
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

// The result is the highest speaker index plus one, not the number of distinct speakers: indices 0
// and 2 give 3.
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

// 0 (an unknown count) gives 4. Otherwise it is half, rounded down, but at least 1: 3 gives 1 and
// 11 gives 5.
unsigned server_threads(unsigned processor_threads) {
  if (processor_threads == 0) return 4;
  return std::max(1u, processor_threads / 2);
}

void wipe(std::vector<Paragraph>& paragraphs) {
  for (auto& p : paragraphs) base::zero(p.text);
  paragraphs.clear();
}

}  // namespace zentar::desktop::grabacion
