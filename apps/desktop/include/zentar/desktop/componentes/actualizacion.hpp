#pragma once
// The self-update: a checker thread (60 s after start-up, then every 6 h), an
// extra check when the server says the application is too old, the state the
// pages see, and the installation the pages ask for, which waits until no
// dictation, transcription, recording job or typing runs.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "zentar/base/json.hpp"
#include "zentar/framework/app.hpp"
#include "zentar/framework/updater.hpp"

namespace zentar::desktop::actualizacion {

using Json = base::json::Json;

struct UpToDate {};
struct Available {
  std::string version;
  std::string notes;
};
struct Downloading {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};
struct Installing {};
struct Failed {
  std::string reason;
};
// This build has no readable update key: nothing is checked or offered.
struct Unavailable {
  std::string reason;
};
using UpdateState = std::variant<UpToDate, Available, Downloading, Installing, Failed, Unavailable>;

inline constexpr std::string_view kCannotVerify = "Esta versión no puede comprobar actualizaciones.";

// {"kind": "upToDate"} / {"kind": "available", "version": …, "notes": …} / …
// / {"kind": "unavailable", "reason": …}
Json to_json(const UpdateState& state);

// Set while an update is being installed (until the restart): the dictation
// controller answers a press with busy instead of starting a dictation that
// the restart would cut off.
inline std::atomic<bool> INSTALLING{false};

// What the server client needs: one extra check now. Contract: callable from
// any thread; returns at once and never fails towards its caller.
class SelfUpdate {
 public:
  virtual ~SelfUpdate() = default;
  virtual void check_now() = 0;
};

struct Config {
  std::string api_base;  // "https://…/v1/"
  // The facility's settings; its endpoints are replaced by `endpoint()`.
  framework::updater::Config updater;
  // Each true means "not now": dictating, transcribing, a recording job, typing.
  std::vector<std::function<bool()>> busy;
  // Pauses (checker, busy waits); the default is cut short by stop().
  std::function<void(std::chrono::milliseconds)> sleep;
  // Carries out the restart; by default releases the single-instance lock
  // through `release_single_instance` and restarts the application.
  std::function<void(framework::App&)> restart;
  std::function<void()> release_single_instance;
  std::chrono::milliseconds first_check{60000};
  std::chrono::milliseconds period{21'600'000};
  std::chrono::milliseconds busy_poll{300};
};

// The managed state. Contract: shared by every thread; `state` and `pending`
// are each behind their own mutex, never both held.
class Updates {
 public:
  explicit Updates(Config config);
  ~Updates();  // stops and joins the checker and extra-check threads
  Updates(const Updates&) = delete;
  Updates& operator=(const Updates&) = delete;

  Config config;
  std::mutex state_mutex;
  UpdateState state = UpToDate{};
  std::mutex pending_mutex;
  std::optional<framework::updater::Update> pending;

  void stop();
  bool stopping() const { return stop_.stop_requested(); }
  void pause(std::chrono::milliseconds d);
  // Joins the extra-check threads started so far (tests).
  void wait_checks();
  // Check threads held, and those of them still running: a finished extra
  // check is let go when the next one starts.
  std::size_t check_threads();
  std::size_t checks_running();

 private:
  friend void start(framework::App& app);
  friend void check_now(framework::App& app);
  std::stop_source stop_;
  std::mutex pause_mutex_;
  std::condition_variable_any pause_cv_;
  struct CheckThread {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  // Starts `body` on a thread of its own; finished ones are joined first.
  void spawn(std::function<void()> body);
  std::mutex threads_mutex_;
  std::vector<CheckThread> threads_;
};

void set(framework::App& app, const UpdateState& state);
// The API base + "updates/{{target}}/{{arch}}/{{current_version}}", or
// "dirección de actualizaciones inválida" when that does not parse as an
// allowed address.
std::expected<std::string, std::string> endpoint(std::string_view api_base);
// One check, to completion.
void look(framework::App& app);
// Whether this build's update key reads: without it nothing is checked.
bool can_verify(const Config& config);
// The checker thread; without a readable key, the unavailable state instead.
void start(framework::App& app);
void check_now(framework::App& app);
// The command `update_state`.
UpdateState update_state(framework::App& app);
// The command `install_update`: on success the application restarts (the
// call returns only where the restart hook does, as in tests).
std::expected<void, std::string> install_update(framework::App& app);

// The server client's handle on the checks of one application.
class AppSelfUpdate : public SelfUpdate {
 public:
  explicit AppSelfUpdate(framework::App app) : app_(std::move(app)) {}
  void check_now() override { actualizacion::check_now(app_); }

 private:
  framework::App app_;
};

}  // namespace zentar::desktop::actualizacion
