/*
 * Runs the application's update checks and installs on top of the framework updater. Updates keeps
 * the config, the current UpdateState under state_mutex, a pending Update under pending_mutex and
 * the background check threads. set stores a state and emits it to the pages as an update event.
 * start runs a loop that calls look every period, check_now runs a single look, and install_update
 * downloads the pending update, waits until nothing is busy, installs it and restarts. stop wakes
 * any pause and joins the threads.
 */
#include "zentar/desktop/componentes/actualizacion.hpp"

#include <algorithm>
#include <iterator>

#include "zentar/http/client.hpp"

namespace zentar::desktop::actualizacion {
namespace {

using namespace std::chrono_literals;
namespace updater = framework::updater;

Updates& updates(const framework::App& app) { return app.state<Updates>(); }

// Copies the configured updater settings and replaces their endpoints with the single address from
// endpoint, so each check or install builds a fresh updater.
std::expected<updater::Updater, std::string> make_updater(const Config& config, const std::string& address) {
  updater::Config c = config.updater;
  c.endpoints = {address};
  return updater::Updater::build(std::move(c));
}

// Busy when any set callback says so. Empty callbacks are skipped, and an empty list is never
// busy.
bool busy(const Config& config) {
  for (const auto& b : config.busy)
    if (b && b()) return true;
  return false;
}

std::string install_message(std::string_view why) {
  return "No se pudo instalar la actualización (" + std::string(why) + "). Puede intentarlo de nuevo.";
}

}  // namespace

// Each state becomes an object with a kind tag and its fields. Any alternative not named before
// falls to the last branch.
Json to_json(const UpdateState& state) {
  Json j = Json::object();
  std::visit(
      [&](const auto& s) {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, UpToDate>) {
          j["kind"] = "upToDate";
        } else if constexpr (std::is_same_v<T, Available>) {
          j["kind"] = "available";
          j["version"] = s.version;
          j["notes"] = s.notes;
        } else if constexpr (std::is_same_v<T, Downloading>) {
          j["kind"] = "downloading";
          j["done"] = s.done;
          j["total"] = s.total;
        } else if constexpr (std::is_same_v<T, Installing>) {
          j["kind"] = "installing";
        } else if constexpr (std::is_same_v<T, Failed>) {
          j["kind"] = "failed";
          j["reason"] = s.reason;
        } else {
          j["kind"] = "unavailable";
          j["reason"] = s.reason;
        }
      },
      state);
  return j;
}

Updates::Updates(Config c) : config(std::move(c)) {}

Updates::~Updates() { stop(); }

// The empty locked block keeps a pause that is between checking the token and starting to wait
// from missing the notify. After that, every check thread is joined.
void Updates::stop() {
  stop_.request_stop();
  {
    std::lock_guard lock(pause_mutex_);
  }
  pause_cv_.notify_all();
  wait_checks();
}

// A configured sleep replaces the wait, so stop does not cut it short. Otherwise the predicate is
// never true, so the wait lasts the full d unless a stop is requested.
void Updates::pause(std::chrono::milliseconds d) {
  if (config.sleep) {
    config.sleep(d);
    return;
  }
  std::unique_lock lock(pause_mutex_);
  pause_cv_.wait_for(lock, stop_.get_token(), d, [] { return false; });
}

// Takes the whole list under the lock and joins outside it. The calling thread's own entry is
// skipped because a thread cannot join itself.
void Updates::wait_checks() {
  std::vector<CheckThread> running;
  {
    std::lock_guard lock(threads_mutex_);
    running.swap(threads_);
  }
  for (auto& t : running)
    if (t.thread.joinable() && t.thread.get_id() != std::this_thread::get_id()) t.thread.join();
}

std::size_t Updates::check_threads() {
  std::lock_guard lock(threads_mutex_);
  return threads_.size();
}

// Counts only threads whose body has not returned; check_threads counts every entry, finished or
// not.
std::size_t Updates::checks_running() {
  std::lock_guard lock(threads_mutex_);
  return static_cast<std::size_t>(
      std::count_if(threads_.begin(), threads_.end(), [](const CheckThread& t) { return !t.ended->load(); }));
}

// Each thread sets its own flag once body returns. spawn first moves the finished entries out, so
// the list keeps only running threads plus the new one.
void Updates::spawn(std::function<void()> body) {
  std::vector<CheckThread> ended;
  {
    std::lock_guard lock(threads_mutex_);
    auto done = std::partition(threads_.begin(), threads_.end(), [](const CheckThread& t) { return !t.ended->load(); });
    ended.assign(std::make_move_iterator(done), std::make_move_iterator(threads_.end()));
    threads_.erase(done, threads_.end());
    auto flag = std::make_shared<std::atomic<bool>>(false);
    threads_.push_back({std::jthread([flag, body = std::move(body)] {
                          body();
                          flag->store(true);
                        }),
                        flag});
  }
  // Their bodies have returned: the joins are immediate, outside the lock.
  for (auto& t : ended)
    if (t.thread.joinable() && t.thread.get_id() != std::this_thread::get_id()) t.thread.join();
}

// The state is written under its lock but emitted after the lock is released, so a listener can
// call update_state without blocking.
void set(framework::App& app, const UpdateState& state) {
  Updates& u = updates(app);
  {
    std::lock_guard lock(u.state_mutex);
    u.state = state;
  }
  app.emit("update", to_json(state));
}

// The braced fields are left for the updater to fill in. Nothing is inserted after api_base, so a
// base ending in api/ gives api/updates/{{target}}/{{arch}}/{{current_version}}.
std::expected<std::string, std::string> endpoint(std::string_view api_base) {
  std::string text = std::string(api_base) + "updates/{{target}}/{{arch}}/{{current_version}}";
  if (!http::is_well_formed_url(text) || !http::is_allowed_url(text))
    return std::unexpected("dirección de actualizaciones inválida");
  return text;
}

bool can_verify(const Config& config) { return updater::parse_public_key(config.updater.pubkey).has_value(); }

// A setup error sets Unavailable or Failed. A check that errors or finds nothing returns and
// leaves the state as it was.
void look(framework::App& app) {
  Updates& u = updates(app);
  if (!can_verify(u.config)) {
    set(app, Unavailable{std::string(kCannotVerify)});
    return;
  }
  auto address = endpoint(u.config.api_base);
  if (!address) {
    set(app, Failed{address.error()});
    return;
  }
  auto facility = make_updater(u.config, *address);
  if (!facility) {
    set(app, Failed{facility.error()});
    return;
  }
  auto offered = facility->check();
  if (!offered || !*offered) return;
  const framework::updater::Update update = **offered;
  {
    // The update is stored as pending before Available is announced, so install_update can take it
    // as soon as the pages hear about it.
    std::lock_guard lock(u.pending_mutex);
    u.pending = update;
  }
  set(app, Available{update.version, update.notes.value_or("")});
}

UpdateState update_state(framework::App& app) {
  Updates& u = updates(app);
  std::lock_guard lock(u.state_mutex);
  return u.state;
}

void start(framework::App& app) {
  Updates& u = updates(app);
  // A check could never succeed: the pages say so once, and nothing is asked.
  if (!can_verify(u.config)) {
    set(app, Unavailable{std::string(kCannotVerify)});
    return;
  }
  // Each round reads the state again and skips look while a download or install is running, so a
  // newly found update cannot replace that state. The pause ends early on stop, so the loop exits
  // quickly.
  u.spawn([app, &u]() mutable {
    u.pause(u.config.first_check);
    while (!u.stopping()) {
      const UpdateState now = update_state(app);
      if (!std::holds_alternative<Downloading>(now) && !std::holds_alternative<Installing>(now)) look(app);
      u.pause(u.config.period);
    }
  });
}

void check_now(framework::App& app) {
  Updates& u = updates(app);
  const UpdateState now = update_state(app);
  // Runs only from UpToDate or Failed. While an update is available, downloading, installing or
  // unavailable, a manual check does nothing.
  if (!std::holds_alternative<UpToDate>(now) && !std::holds_alternative<Failed>(now)) return;
  if (u.stopping()) return;
  u.spawn([app]() mutable { look(app); });
}

std::expected<void, std::string> install_update(framework::App& app) {
  Updates& u = updates(app);
  std::optional<framework::updater::Update> update;
  {
    std::lock_guard lock(u.pending_mutex);
    // Swapping takes the pending update out, so two installs cannot both get it; the second one
    // gets the no-pending message.
    update.swap(u.pending);
  }
  if (!update) return std::unexpected("No hay una actualización pendiente.");

  // Lowers INSTALLING, puts the update back as pending unless a newer one has arrived, and
  // announces Failed. If the versions cannot be compared, the found one counts as not newer.
  auto fail = [&](std::string_view why) -> std::expected<void, std::string> {
    INSTALLING.store(false);
    const std::string message = install_message(why);
    {
      // An update found meanwhile that is newer than this one stays pending.
      std::lock_guard lock(u.pending_mutex);
      const bool newer_found =
          u.pending && updater::compare_versions(u.pending->version, update->version).value_or(0) > 0;
      if (!newer_found) u.pending = *update;
    }
    set(app, Failed{message});
    return std::unexpected(message);
  };

  auto address = endpoint(u.config.api_base);
  if (!address) return fail(address.error());
  auto facility = make_updater(u.config, *address);
  if (!facility) return fail(facility.error());

  std::uint64_t done = 0;
  // Progress adds up the chunk sizes; an unknown total is reported as 0.
  auto package = facility->download(*update, [&](std::size_t chunk, std::optional<std::uint64_t> total) {
    done += chunk;
    set(app, Downloading{done, total.value_or(0)});
  });
  if (!package) return fail(package.error());

  // INSTALLING goes up before the last look, so a dictation either started
  // before it (and is seen here) or finds it set and answers busy.
  while (true) {
    // Suppose a dictation starts between the first busy check and the store. The second check sees
    // it, INSTALLING drops again, and the loop waits busy_poll before trying again.
    if (!busy(u.config)) {
      INSTALLING.store(true);
      if (!busy(u.config)) break;
      INSTALLING.store(false);
    }
    if (u.stopping()) return fail("the application is closing");
    u.pause(u.config.busy_poll);
  }
  set(app, Installing{});
  auto installed = facility->install(*update, *package);
  // Swapping with an empty vector frees the package's memory before the restart.
  std::vector<std::uint8_t>().swap(*package);
  if (!installed) return fail(installed.error());
  // A configured restart is used in place of the framework restart.
  if (u.config.restart)
    u.config.restart(app);
  else
    updater::restart(app, u.config.release_single_instance);
  return {};
}

}  // namespace zentar::desktop::actualizacion
