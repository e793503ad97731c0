#pragma once
// Recording jobs: an audio file turned into a transcript by the product
// server, and a transcript into a summary by the local language model. One job
// at a time runs on a detached thread of its own; the last transcript and the
// last summary live only in memory (`Recordings`, a managed state) until an
// explicit save. The pages follow the events "grabacion" (`Job`) and "resumen"
// (`SummaryState`) and ask for the current pair with `recording_status`.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zentar/archivo/transcriber.hpp"
#include "zentar/base/json.hpp"
#include "zentar/framework/app.hpp"
#include "zentar/resumen/server.hpp"

namespace zentar::desktop::grabacion {

using Json = base::json::Json;
using archivo::Paragraph;

inline constexpr std::string_view JOB_EVENT = "grabacion";
inline constexpr std::string_view SUMMARY_EVENT = "resumen";

inline constexpr std::string_view SIGNED_OUT = "Entre con su cuenta para transcribir grabaciones.";
inline constexpr std::string_view JOB_RUNNING = "Ya hay una grabación en proceso.";
inline constexpr std::string_view WAIT_FOR_JOB = "Espere a que termine el proceso en curso.";
inline constexpr std::string_view NO_TRANSCRIPT = "Todavía no hay una transcripción.";
inline constexpr std::string_view NO_SUMMARY = "Todavía no hay un resumen.";
inline constexpr std::string_view INTERNAL = "Error interno.";
inline constexpr std::string_view SAVE_FAILED = "No se pudo guardar: ";
inline constexpr std::string_view NO_SPEAKER_MODELS =
    "Los modelos para identificar a quién habla todavía se están descargando. Intente en unos minutos o desactive "
    "esa opción.";
// Begins the job's failure when the speaker models' download failed; the
// component store's reason and SPEAKER_MODELS_FAILED_END follow.
inline constexpr std::string_view SPEAKER_MODELS_FAILED =
    "No se pudieron descargar los modelos para identificar a quién habla. ";
inline constexpr std::string_view SPEAKER_MODELS_FAILED_END = " Desactive esa opción para transcribir sin ellos.";
inline constexpr std::string_view SESSION_ENDED =
    "La sesión se cerró (¿se cerró aquí, o se abrió la cuenta en otro computador?). Entre de nuevo con su correo.";
inline constexpr std::string_view UPDATE_REQUIRED = "Actualice Quenlar para seguir transcribiendo.";
inline constexpr std::string_view STEP_OPENING = "Abriendo la grabación";
inline constexpr std::string_view STEP_FINISHING = "Terminando la transcripción";
// The job's own word for a cancelled run; it never reaches the page.
inline constexpr std::string_view CANCELLED = "cancelled";

// ---- States shown to the pages ---------------------------------------------
namespace job {
struct Idle {};
struct Preparing {
  std::string step;
};
struct Transcribing {
  std::string file;
  double done = 0;
  std::optional<double> total;
  std::optional<double> eta;
  bool waiting = false;
};
struct Ready {
  std::string file;
  double seconds = 0;
  std::uint64_t words = 0;
  std::uint64_t speakers = 0;
  std::optional<std::string> stopped;
  double done = 0;
};
struct Failed {
  std::string reason;
};
struct Cancelled {};
}  // namespace job
using Job = std::variant<job::Idle, job::Preparing, job::Transcribing, job::Ready, job::Failed, job::Cancelled>;

namespace summary_state {
struct Idle {};
struct Downloading {};
struct Starting {};
struct Working {
  std::string step;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};
struct Ready {
  std::vector<std::string> unsupported;
};
struct Failed {
  std::string reason;
};
}  // namespace summary_state
using SummaryState = std::variant<summary_state::Idle, summary_state::Downloading, summary_state::Starting,
                                  summary_state::Working, summary_state::Ready, summary_state::Failed>;

// {"kind": ..., members in order}; absent optionals as null.
Json to_json(const Job& job);
Json to_json(const SummaryState& state);

// A finished transcript: paragraphs after the final correction, why it
// stopped before the end of the file, and the seconds processed.
struct Done {
  std::vector<Paragraph> paragraphs;
  std::optional<std::string> stopped;
  double processed = 0;
};

// What the jobs reach outside this module. The application plugs in the
// component store's `installed` and `fetch_now`; tests give their own, shorten
// the waits and script the model's start.
struct Hooks {
  // The installed directory of a component, without downloading or waiting.
  std::function<std::optional<std::filesystem::path>(const framework::App&, std::string_view)> installed;
  // Why the component's last download failed; none while it has not failed.
  std::function<std::optional<std::string>(const framework::App&, std::string_view)> failure;
  // The installed directory, fetched first when missing; or the store's sentence.
  std::function<std::expected<std::filesystem::path, std::string>(const framework::App&, std::string_view)>
      fetch_now;
  // The product's support address; empty: the build's setting.
  std::string support_address;
  std::chrono::milliseconds dictation_poll{200};
  std::function<std::chrono::steady_clock::time_point()> now;
  // Start options of the language-model server (its on_spawned is the job's).
  resumen::StartOptions model;
  // Processor threads as the system reports them (0: unknown).
  std::function<unsigned()> processor_threads;
};

// The managed state of the recording jobs. Contract: shared by the command
// threads and the job threads; each slot has its own lock, held only for a
// copy, a store or a take, never two at a time.
class Recordings {
 public:
  explicit Recordings(Hooks hooks = {});

  std::atomic<bool> cancel{false};
  std::atomic<bool> busy{false};
  std::atomic<bool> summary_cancel{false};
  std::atomic<bool> forget{false};

  const Hooks& hooks() const { return hooks_; }

 private:
  friend void set_job(const framework::App&, const Job&);
  friend void set_summary(const framework::App&, const SummaryState&);
  friend struct Slots;
  Hooks hooks_;
  // Held across a store and its event, so the last event a page gets is the
  // stored state even when two threads report at once.
  std::mutex job_report_, summary_report_;
  std::mutex job_mutex_, summary_mutex_, result_mutex_, text_mutex_, stopper_mutex_;
  Job job_ = job::Idle{};
  SummaryState summary_ = summary_state::Idle{};
  std::optional<Done> result_;
  std::optional<std::string> summary_text_;
  std::optional<resumen::Stopper> stopper_;
};

// Registers `Recordings` on the application unless it is there already.
Recordings& manage(framework::App& app, Hooks hooks = {});

void set_job(const framework::App& app, const Job& job);
void set_summary(const framework::App& app, const SummaryState& state);

// ---- Commands ---------------------------------------------------------------
std::expected<void, std::string> start_recording(const framework::App& app, const std::string& path, bool speakers,
                                                 std::optional<std::uint32_t> count, bool precise);
void cancel_recording(const framework::App& app);
std::pair<Job, SummaryState> recording_status(const framework::App& app);
std::expected<void, std::string> start_summary(const framework::App& app, const std::vector<std::string>& names);
void cancel_summary(const framework::App& app);
// The account changed: every result is wiped and both states go idle.
void forget(const framework::App& app);

std::expected<std::string, std::string> text_of(const framework::App& app, std::string_view which,
                                                std::span<const std::string> names, bool times);
std::expected<std::string, std::string> recording_text(const framework::App& app, std::string_view which,
                                                       std::span<const std::string> names, bool times);
std::expected<void, std::string> save_recording(const framework::App& app, const std::filesystem::path& path,
                                                std::string_view which, std::span<const std::string> names,
                                                bool times);
std::expected<void, std::string> write_recording(const framework::App& app, std::string_view which,
                                                 std::span<const std::string> names, bool times);
std::uint64_t recording_speakers(const framework::App& app);

// ---- Pieces of the jobs -----------------------------------------------------
// Paragraphs as text: "[hh:mm:ss] " when `times`, then the speaker's name or
// "Hablante n: ", then the text; joined by a blank line.
std::string render(std::span<const Paragraph> paragraphs, std::span<const std::string> names, bool times);
// The exported file: a UTF-8 byte-order mark, and CR LF for every line feed
// (one already preceded by CR stays as it is).
std::string export_bytes(std::string_view text);
// Writes the whole file through a temporary file renamed over it; the
// system's text on failure.
std::expected<void, std::string> replace_file(const std::filesystem::path& path, std::string_view bytes);
// The seconds still needed, from the active seconds spent on `done` seconds.
std::optional<double> eta(double active, double done, std::optional<double> total);
// The name shown for a path: its last component (invalid UTF-8 replaced).
std::string file_name(const std::string& path);
std::uint64_t word_count(std::span<const Paragraph> paragraphs);
std::uint64_t speaker_count(std::span<const Paragraph> paragraphs);
// The shown text of a summary step key.
std::string_view step_text(std::string_view key);
// Half the processor threads, at least 1; 4 when unknown.
unsigned server_threads(unsigned processor_threads);
// Overwrites every paragraph's text and drops them.
void wipe(std::vector<Paragraph>& paragraphs);

struct Transcribed {
  Done done;
  double seconds = 0;
};
// One file transcription on the calling thread, reporting through set_job.
std::expected<Transcribed, std::string> transcribe(const framework::App& app, const std::string& token,
                                                   const std::string& path, const std::string& file, bool speakers,
                                                   std::optional<std::uint32_t> count);

struct Summarized {
  std::string text;
  std::vector<std::string> unsupported;
};
// One summary on the calling thread, reporting through set_summary.
std::expected<Summarized, std::string> summary(const framework::App& app, const std::string& transcript);

// The thread bodies, run detached by the start commands.
void transcription_thread(framework::App app, std::string path, std::string token, bool speakers,
                          std::optional<std::uint32_t> count);
void summary_thread(framework::App app, std::string transcript);

}  // namespace zentar::desktop::grabacion
