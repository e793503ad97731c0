// The transcription job: an audio file read block by block, its voiced
// pieces sent to the product server, told apart by speaker when asked, and
// corrected as a recording.
#include <thread>

#include "grabacion_internal.hpp"
#include "zentar/archivo/diarizer.hpp"
#include "zentar/archivo/recording.hpp"
#include "zentar/base/unicode.hpp"
#include "zentar/desktop/account/servidor.hpp"
#include "zentar/desktop/dictation/dictation.hpp"
#include "zentar/nube/transcript.hpp"
#include "zentar/nube/wav.hpp"
#include "zentar/text/corrector.hpp"
#include "zentar/text/speller.hpp"

namespace zentar::desktop::grabacion {

namespace {

// Why a file stopped before its end, with the point reached.
std::string reached_note(std::string_view reason, double processed) {
  // Trailing periods and spaces are stripped from the reason so that the appended ". Se
  // transcribió hasta …" sentence never ends up with a doubled stop or a stray space before it.
  std::string note(reason);
  while (!note.empty() && (note.back() == '.' || note.back() == ' ')) note.pop_back();
  return note + ". Se transcribió hasta " + archivo::clock(processed) + ".";
}

// Resizing to the full capacity first makes the zeroing cover the spare capacity as well as the
// used samples; the buffer is then shrunk back.
void zero_block(std::vector<float>& block) {
  block.resize(block.capacity());
  base::zero(block);
  block.shrink_to_fit();
}

// The speaker models' diarizer when speakers are to be told apart.
std::expected<std::optional<archivo::Diarizer>, std::string> speaker_diarizer(const framework::App& app, bool speakers,
                                                                             std::optional<std::uint32_t> count) {
  // A transcription without speakers is not an error: success with an empty optional means the
  // transcriber runs without a diarizer.
  if (!speakers) return std::optional<archivo::Diarizer>();
  const Hooks& hooks = recordings(app).hooks();
  // A missing `installed` hook counts as "not installed", and a missing `failure` hook as "no
  // failure".
  auto dir = hooks.installed ? hooks.installed(app, "hablantes") : std::nullopt;
  if (!dir) {
    // Not "still downloading" when the download has failed.
    if (auto why = hooks.failure ? hooks.failure(app, "hablantes") : std::nullopt)
      return std::unexpected(std::string(SPEAKER_MODELS_FAILED) + *why + std::string(SPEAKER_MODELS_FAILED_END));
    return std::unexpected(std::string(NO_SPEAKER_MODELS));
  }
  archivo::DiarizerOptions options;
  // A count of 0 is treated like no count, so the diarizer keeps its default speaker setting.
  if (count && *count > 0) options.speakers = *count;
  // The two model files are looked up by fixed names in the installed folder; a creation error is
  // passed on unchanged.
  auto created = archivo::Diarizer::create(*dir / "segmentacion.onnx", *dir / "huella.onnx", options);
  if (!created) return std::unexpected(created.error());
  return std::optional<archivo::Diarizer>(std::move(*created));
}

// One pass over a file: the progress it reports (paused while a dictation
// runs) and the pieces it sends to the server, with the first refusal kept.
class Pass {
 public:
  // `token` and `file` are held by reference, so the caller must keep both alive for the whole
  // pass. `started_` is taken here, so elapsed time counts from construction.
  Pass(const framework::App& app, const std::string& token, const std::string& file, std::optional<double> total)
      : app_(app),
        r_(recordings(app)),
        hooks_(r_.hooks()),
        token_(token),
        file_(file),
        total_(total),
        vocabulary_(dictation::vocabulary(app)),
        server_(app.try_state<desktop::App>()),
        started_(now_of(hooks_)) {}

  // Both callbacks capture `this`, so the Pass must stay alive and at the same address for as long
  // as the transcriber can call them.
  archivo::OnProgress on_progress() {
    return [this](double done) { return progress(done); };
  }
  archivo::OnPiece on_piece() {
    return [this](std::span<const float> piece) { return piece_text(piece); };
  }
  const std::optional<servidor::TranscribeError>& failure() const { return failure_; }

 private:
  bool dictating() const {
    return dictation::DICTATING.load(std::memory_order_acquire) ||
           dictation::TRANSCRIBING.load(std::memory_order_acquire);
  }

  // Returning false asks the transcriber to stop, which happens only on cancel. While either
  // dictation flag is set, the pass is reported as paused and polls every `dictation_poll` until
  // dictation ends or a cancel arrives. That waiting time is added to `paused_`, and
  // `last_report_` is cleared so the next report is sent at once.
  bool progress(double done) {
    if (dictating()) {
      set_job(app_, job::Transcribing{file_, done, total_, std::nullopt, true});
      const auto t0 = now_of(hooks_);
      while (dictating() && !r_.cancel.load(std::memory_order_acquire))
        std::this_thread::sleep_for(hooks_.dictation_poll);
      paused_ += now_of(hooks_) - t0;
      last_report_.reset();
    }
    if (r_.cancel.load(std::memory_order_acquire)) return false;
    const auto now = now_of(hooks_);
    // Reports are throttled to about one a second. The first report, and the first after a pause,
    // always goes out.
    if (last_report_ && now - *last_report_ < std::chrono::seconds(1)) return true;
    last_report_ = now;
    const auto spent = now - started_;
    // Paused time is left out of the estimate. For example, 100 s elapsed with 40 s paused gives
    // 60 s of active time. The guard yields 0 rather than a negative duration.
    const double active = spent > paused_ ? std::chrono::duration<double>(spent - paused_).count() : 0.0;
    set_job(app_, job::Transcribing{file_, done, total_, eta(active, done, total_), false});
    return true;
  }

  // With no server state, the piece fails as a Service error. Only the first failure is kept;
  // later ones just yield no text for their piece. The WAV and the reply are zeroed once used.
  std::optional<std::string> piece_text(std::span<const float> piece) {
    auto wav = nube::wav(piece);
    auto reply = server_ != nullptr ? servidor::transcribe(*server_, token_, wav, true, vocabulary_)
                                    : std::expected<std::string, servidor::TranscribeError>(
                                          std::unexpected(servidor::TranscribeError::Service));
    base::zero(wav);
    if (!reply) {
      if (!failure_) failure_ = reply.error();
      return std::nullopt;
    }
    // The length in seconds is the sample count over 16000; for example, 48000 samples give 3.0.
    auto text = nube::clean(*reply, static_cast<double>(piece.size()) / 16000.0);
    base::zero(*reply);
    return text;
  }

  const framework::App& app_;
  Recordings& r_;
  const Hooks& hooks_;
  const std::string& token_;
  const std::string& file_;
  std::optional<double> total_;
  std::vector<std::string> vocabulary_;
  const desktop::App* server_;
  Clock::time_point started_;
  // Total time spent waiting for dictation, subtracted from the elapsed time for the estimate.
  Clock::duration paused_{0};
  // Empty means the next progress call reports without throttling.
  std::optional<Clock::time_point> last_report_;
  std::optional<servidor::TranscribeError> failure_;
};

// The samples pushed, whether the transcriber asked to stop, and a read error met after some audio
// was already read.
struct Read {
  std::uint64_t samples = 0;
  bool stopped = false;  // the pass was asked to stop
  std::optional<std::string> failure;
};

// Every block of the file through the transcriber.
std::expected<Read, std::string> read_blocks(archivo::Recording& recording, archivo::CloudTranscriber& transcriber,
                                             Pass& pass) {
  Read read;
  const auto on_progress = pass.on_progress();
  const auto on_piece = pass.on_piece();
  while (true) {
    // An error, an empty block (the end of the file), or a block of samples.
    auto block = recording.next_block();
    if (!block) {
      // Audio read before a damaged spot is still transcribed; only a file
      // that gives nothing at all fails.
      if (read.samples == 0) return std::unexpected(block.error());
      read.failure = block.error();
      break;
    }
    if (!*block) break;
    // The block is counted and zeroed even when the transcriber asks to stop, so `samples`
    // includes it.
    const bool go_on = transcriber.push(**block, on_progress, on_piece);
    read.samples += (*block)->size();
    zero_block(**block);
    if (!go_on) {
      read.stopped = true;
      break;
    }
  }
  // A recording can end early without a block error; its reason is used only when no read error
  // was recorded.
  if (!read.failure && recording.stopped_early()) read.failure = *recording.stopped_early();
  return read;
}

// The note on a transcript that ends before the file does; an error when the
// server refused before anything was transcribed.
std::expected<std::optional<std::string>, std::string> end_note(
    const std::optional<servidor::TranscribeError>& failure, const std::optional<std::string>& read_failure,
    const archivo::Transcript& transcript) {
  // A server refusal takes priority over a read failure. With neither, the transcript gets no
  // note.
  const std::string reached = archivo::clock(transcript.processed);
  if (!failure) {
    if (read_failure) return reached_note(*read_failure, transcript.processed);
    return std::nullopt;
  }
  switch (*failure) {
    case servidor::TranscribeError::SessionEnded:
    case servidor::TranscribeError::UpdateRequired: {
      // What was transcribed before the server refused is kept.
      const bool ended = *failure == servidor::TranscribeError::SessionEnded;
      // A refusal before any paragraph was produced fails the whole job instead of giving an empty
      // transcript.
      if (transcript.paragraphs.empty()) return std::unexpected(std::string(ended ? SESSION_ENDED : UPDATE_REQUIRED));
      return ended ? "La sesión se cerró: se transcribió hasta " + reached +
                         ". Entre de nuevo con su correo y vuelva a transcribir la grabación."
                   : "Quenlar necesita una versión más nueva: se transcribió hasta " + reached + ". " +
                         std::string(UPDATE_REQUIRED);
    }
    // Connection and service failures keep whatever was transcribed, even if that is nothing.
    case servidor::TranscribeError::Connection:
      return "Se perdió la conexión a internet: se transcribió hasta " + reached +
             ". Revise su conexión y vuelva a transcribir la grabación.";
    case servidor::TranscribeError::Service:
      return "El servicio de transcripción falló: se transcribió hasta " + reached +
             ". Intente de nuevo en unos minutos.";
  }
  return std::nullopt;
}

// The paragraphs corrected as a recording; blank ones dropped, the originals
// wiped.
std::vector<Paragraph> corrected(const framework::App& app, std::vector<archivo::Paragraph>& paragraphs) {
  std::vector<Paragraph> kept;
  if (paragraphs.empty()) return kept;
  // The built-in speller is shared with the profile's corrector; only the corrector (`.first`) is
  // used.
  const auto speller = std::make_shared<const text::Speller>(text::Speller::builtin());
  const auto corrector = dictation::profile_corrector(app, speller).first;
  for (auto& p : paragraphs) {
    // Each original text is zeroed right after correction, whether its paragraph is kept or
    // dropped.
    std::string text = corrector.correct_recording(p.text);
    base::zero(p.text);
    // A paragraph that is blank after trimming is wiped and skipped.
    if (base::unicode::trim(text).empty()) {
      base::zero(text);
      continue;
    }
    kept.push_back(Paragraph{p.speaker, std::move(text), p.start});
  }
  paragraphs.clear();
  return kept;
}

}  // namespace

// Steps run in order: open the file, get the diarizer, read every block, finish, then build the
// note and correct the paragraphs. Any early error returns before audio is sent.
std::expected<Transcribed, std::string> transcribe(const framework::App& app, const std::string& token,
                                                   const std::string& path, const std::string& file, bool speakers,
                                                   std::optional<std::uint32_t> count) {
  auto& r = recordings(app);
  set_job(app, job::Preparing{std::string(STEP_OPENING)});
  auto recording = archivo::Recording::open(path);
  if (!recording) return std::unexpected(recording.error());
  auto diarizer = speaker_diarizer(app, speakers, count);
  if (!diarizer) return std::unexpected(diarizer.error());

  const std::optional<double> total = recording->duration();
  archivo::CloudTranscriber transcriber(std::move(*diarizer));
  Pass pass(app, token, file, total);
  auto read = read_blocks(*recording, transcriber, pass);
  if (!read) return std::unexpected(read.error());
  // `finish` gets the same callbacks and is told whether reading stopped early, so it handles the
  // audio still held by the transcriber.
  auto transcript = std::move(transcriber).finish(pass.on_progress(), pass.on_piece(), read->stopped);
  // Cancel is checked after `finish`, and the transcript is wiped so a cancelled job leaves no
  // text.
  if (r.cancel.load(std::memory_order_acquire)) {
    wipe(transcript.paragraphs);
    return std::unexpected(std::string(CANCELLED));
  }
  auto note = end_note(pass.failure(), read->failure, transcript);
  if (!note) return std::unexpected(note.error());

  set_job(app, job::Preparing{std::string(STEP_FINISHING)});
  Transcribed out;
  out.done = Done{corrected(app, transcript.paragraphs), std::move(*note), transcript.processed};
  // The file's own duration is preferred. When that is unknown, the samples read over 16000 are
  // used.
  out.seconds = total ? *total : static_cast<double>(read->samples) / 16000.0;
  return out;
}

// The arguments are taken by value, so the job owns its path and token; the token is zeroed once
// `transcribe` returns.
void transcription_thread(framework::App app, std::string path, std::string token, bool speakers,
                          std::optional<std::uint32_t> count) {
  guarded(app, false, [&] {
    auto& r = recordings(app);
    const std::string file = file_name(path);
    auto outcome = transcribe(app, token, path, file, speakers, count);
    base::zero(token);
    if (outcome) {
      // These figures are read before the result is handed to `Slots::accept`.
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
        // A refused result is wiped. The page goes idle if a wipe was requested, and otherwise
        // shows the job as cancelled.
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

}  // namespace zentar::desktop::grabacion
