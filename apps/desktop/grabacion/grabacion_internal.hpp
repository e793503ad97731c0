#pragma once
// What the recording job's sources share: the managed state's slots, the
// wipes of what a job leaves behind, and the guard every job thread runs
// under. Used by jobs.cpp, transcription.cpp, summary.cpp and export.cpp only.
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "zentar/base/zero.hpp"
#include "zentar/desktop/dictation/dictation.hpp"
#include "zentar/desktop/grabacion/grabacion.hpp"

namespace zentar::desktop::grabacion {

using Clock = std::chrono::steady_clock;

inline Recordings& recordings(const framework::App& app) { return app.state<Recordings>(); }

// The long text the recordings' "Escribir en el documento" arms, or none.
inline void send_long(const framework::App& app, std::optional<std::vector<std::string>> pieces) {
  if (auto* controller = app.try_state<dictation::Controller>())
    controller->send(dictation::msg::Long{std::move(pieces)});
}

inline Clock::time_point now_of(const Hooks& hooks) { return hooks.now ? hooks.now() : Clock::now(); }

inline void wipe_text(std::optional<std::string>& text) {
  if (text) base::zero(*text);
  text.reset();
}

inline void wipe_done(std::optional<Done>& done) {
  if (done) {
    wipe(done->paragraphs);
    wipe_text(done->stopped);
  }
  done.reset();
}

// Access to the slots for the job's free functions.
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

// Held by every job thread: an unexpected end is reported as failed, and the
// one-job flag is always freed.
class Release {
 public:
  Release(framework::App app, bool summary) : app_(std::move(app)), summary_(summary) {}
  Release(const Release&) = delete;
  Release& operator=(const Release&) = delete;
  ~Release();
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

}  // namespace zentar::desktop::grabacion
