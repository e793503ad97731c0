/*
 * Finds a Java runtime and the LanguageTool server jar, runs the server as a child process on a
 * loopback port, and publishes a client for it once it has proved to answer. locate prefers an
 * installed component folder and falls back to a development sidecars tree only in builds that
 * enable it. Sidecar::start spawns the child, probes it until a time limit, checks that the
 * listener on the port belongs to that child, warms it up, and only then stores the client in the
 * shared ClientSlot, which readers copy out with current_client. The spelling state sits under its
 * own mutex, and each change is stored before it is reported as a spelling event.
 * switch_language_tool runs each switch on a detached thread: switch_lock_ serializes them, the
 * saved setting is read again under it, and while the component is missing a single thread waits
 * for it with LT_WAITING set.
 */
#include "zentar/desktop/sidecar/sidecar.hpp"

#include <system_error>
#include <thread>
#include <utility>

#include "zentar/core/grammar_http.hpp"
#include "zentar/desktop/account/settings.hpp"

#ifndef ZENTAR_DEV_SIDECARS
// Defaults to 0, so development_lookup_built is false and DevLookup::from_process leaves the
// lookup disabled unless the build defines this nonzero.
#define ZENTAR_DEV_SIDECARS 0
#endif

namespace zentar::desktop::sidecar {

using namespace std::chrono_literals;

// Set by the one switch thread that waits for the component; the exchange in switch_language_tool
// makes every later switch-on return at once while it is true.
std::atomic<bool> LT_WAITING{false};

namespace {

constexpr std::string_view kProbeText = "Hola.";
constexpr std::string_view kWarmUpText = "el paciente esta estable y se le indica que tome el medicamento";
// Number of warm-up checks sent after the first successful probe and before the client is
// published; their results are ignored.
constexpr int kWarmUps = 3;

// The error_code overload makes a missing or unreadable path count as false instead of throwing.
bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool directory(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// Accepts every word, so probes and warm-ups do not depend on any speller.
const text::lt::KnownWord kEverythingKnown = [](std::string_view) { return true; };

// An explicit sidecars root wins and no walk is made, even when that root lacks a jdk folder.
// Otherwise the walk goes up from the executable: for /t/zentar it tries
// /t/zentar/sidecars/languagetool, then /t/sidecars/languagetool.
std::optional<Located> development_lookup(const DevLookup& dev) {
  if (!dev.enabled) return std::nullopt;
  fs::path root;
  if (dev.sidecars) {
    root = fs::path(*dev.sidecars);
  } else {
    if (!dev.executable) return std::nullopt;
    bool found = false;
    for (fs::path a = *dev.executable;; a = a.parent_path()) {
      if (directory(a / "sidecars" / "languagetool")) {
        root = a / "sidecars";
        found = true;
        break;
      }
      // Ends at the filesystem root, whose parent_path is itself, or at an empty path.
      if (a == a.parent_path() || a.empty()) break;
    }
    if (!found) return std::nullopt;
  }
  fs::path java;
  // Every jdk subfolder is searched for javaw.exe before any is searched for bin/java, so
  // javaw.exe wins whatever the listing order.
  if (auto s = find_in_subdirs(root / "jdk", "bin/javaw.exe")) {
    java = *s / "bin/javaw.exe";
  } else if (auto t = find_in_subdirs(root / "jdk", "bin/java")) {
    java = *t / "bin/java";
  } else {
    return std::nullopt;
  }
  auto server = find_in_subdirs(root / "languagetool", "languagetool-server.jar");
  if (!server) return std::nullopt;
  return Located{std::move(java), std::move(*server)};
}

void emit_spelling(framework::App& app, LtState state) {
  try {
    app.emit(kSpellingEvent, to_json(state));
  } catch (...) {
    // The pages ask `spelling_state` again; a lost event changes nothing here.
  }
}

}  // namespace

std::string_view to_string(LtState state) {
  switch (state) {
    case LtState::Off: return "off";
    case LtState::Downloading: return "downloading";
    case LtState::Starting: return "starting";
    case LtState::Ready: return "ready";
    case LtState::Unavailable: return "unavailable";
  }
  // Reached only for a value outside the listed enumerators.
  return "unavailable";
}

base::json::Json to_json(LtState state) { return base::json::Json(std::string(to_string(state))); }

bool development_lookup_built() { return ZENTAR_DEV_SIDECARS != 0; }

// Reads the environment and /proc/self/exe only when the lookup is built in. A failed read_symlink
// leaves executable unset, so only ZENTAR_SIDECARS can then give a root.
DevLookup DevLookup::from_process() {
  DevLookup dev;
  dev.enabled = development_lookup_built();
  if (!dev.enabled) return dev;
  if (const char* v = std::getenv("ZENTAR_SIDECARS")) dev.sidecars = std::string(v);
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) dev.executable = std::move(exe);
  return dev;
}

// Returns the subfolder that holds the file, not the file itself, taking the first match in
// directory_iterator order, which is unspecified. A missing folder or an error during iteration
// ends the search with what was found so far.
std::optional<fs::path> find_in_subdirs(const fs::path& dir, const fs::path& relative) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path entry = it->path();
    if (regular_file(entry / relative)) return entry;
  }
  return std::nullopt;
}

std::optional<Located> locate(const std::optional<fs::path>& component_dir) {
  // With a component folder the development lookup is never consulted, so the process is not
  // inspected.
  if (component_dir) return locate(component_dir, DevLookup{});
  return locate(component_dir, DevLookup::from_process());
}

std::optional<Located> locate(const std::optional<fs::path>& component_dir, const DevLookup& dev) {
  if (!component_dir) return development_lookup(dev);
  // Both the runtime at jre/bin/java and the jar under languagetool must be regular files; a
  // folder named like the jar does not count.
  Located found{*component_dir / "jre" / "bin" / "java", *component_dir / "languagetool"};
  if (regular_file(found.java) && regular_file(found.server_dir / "languagetool-server.jar")) return found;
  return std::nullopt;
}

// Returns a copy taken under the shared lock. A copy outlives a later stop(), but its checks fail
// once the server is gone.
std::optional<text::lt::LanguageTool> current_client(const ClientSlot& slot) {
  std::shared_lock lock(slot.lock);
  return slot.client;
}

// ---- Sidecar -----------------------------------------------------------------

Sidecar::Sidecar() : client(std::make_shared<ClientSlot>()) {}

// Kills and reaps any running child along with the Sidecar.
Sidecar::~Sidecar() { stop(); }

LtState Sidecar::state() const {
  std::lock_guard lock(lt_state_mutex_);
  return lt_state_;
}

void Sidecar::store(LtState state) {
  std::lock_guard lock(lt_state_mutex_);
  lt_state_ = state;
}

void Sidecar::mark_downloading() { store(LtState::Downloading); }

// The client is cleared first under the exclusive lock, so no reader can copy a client for a
// server about to be killed. Both steps do nothing when nothing runs, so repeated calls are
// harmless.
void Sidecar::stop() {
  {
    std::unique_lock lock(client->lock);
    client->client.reset();
  }
  std::lock_guard lock(running_mutex_);
  if (running_) {
    running_->kill_and_wait();
    running_.reset();
  }
}

LtState Sidecar::start(const fs::path& java, const fs::path& server_dir) {
  // Any earlier server is stopped first, so starting twice gives a new child with a new pid.
  stop();

  // options.port replaces the free-port search; a failed search gives Unavailable without spawning
  // anything.
  auto port = options.port ? options.port() : base::process::free_loopback_port();
  if (!port) return LtState::Unavailable;

  base::process::Command command;
  command.program = java.string();
  command.args = {"-Xmx384m", "-cp", "languagetool-server.jar", "org.languagetool.server.HTTPServer", "--port",
                  std::to_string(*port)};
  // The classpath entry is relative, so the working folder must be the folder that holds the jar.
  command.working_dir = server_dir;
  auto child = base::process::Child::spawn(command);
  if (!child) return LtState::Unavailable;
  {
    std::lock_guard lock(running_mutex_);
    // A child stored by another start between stop() and here is killed and reaped before being
    // replaced.
    if (running_) running_->kill_and_wait();
    running_ = std::move(*child);
  }

  // options.client and options.sleep are overrides; without them a local client and a real sleep
  // are used.
  const auto lt = options.client ? options.client(*port, options.check)
                                 : core::local_language_tool(*port, options.check);
  const auto sleep = options.sleep ? options.sleep : [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };

  // Whether our own child still runs: an answer on the port counts only then,
  // since another process may have taken the port while ours failed.
  const auto ours_running = [this] {
    std::lock_guard lock(running_mutex_);
    return running_.has_value() && running_->is_running();
  };

  // Whether the listener on the port is our child's: the port is on the
  // child's command line, which every local account can read, and whoever
  // binds it first would receive every dictated text.
  const auto listener_ours = [this, port = *port] {
    std::lock_guard lock(running_mutex_);
    return running_.has_value() && base::process::confirm_own_listener(running_->pid(), port).has_value();
  };

  const auto begun = std::chrono::steady_clock::now();
  // Each round probes once. A failed probe with the child already gone ends the wait at once,
  // without running out the limit.
  while (std::chrono::steady_clock::now() - begun < options.limit) {
    if (lt.fix(kProbeText, kEverythingKnown)) {
      // The probe is answered before ownership is checked. A failed check leaves the loop before
      // any warm-up, so the other listener hears only the probe text.
      if (!ours_running() || !listener_ours()) break;
      for (int i = 0; i < kWarmUps; ++i) (void)lt.fix(kWarmUpText, kEverythingKnown);
      {
        // Published only after the warm-ups, so the first real dictation never meets a cold
        // server.
        std::unique_lock lock(client->lock);
        client->client = lt;
      }
      return LtState::Ready;
    }
    if (!ours_running()) break;
    sleep(options.interval);
  }
  // On a timeout or failure the child is killed and reaped, so it is left neither running nor as a
  // zombie.
  stop();
  return LtState::Unavailable;
}

// The locked variant expects its caller to hold switch_lock_ already.
void Sidecar::set_enabled(bool on, const std::optional<Located>& located, const Notify& notify) {
  std::lock_guard lock(switch_lock_);
  set_enabled_locked(on, located, notify);
}

void Sidecar::set_enabled_locked(bool on, const std::optional<Located>& located, const Notify& notify) {
  // Each state is stored before notify runs, so a listener that reads state() sees the notified
  // value. Switching on always emits starting first; an off always emits off, even when already
  // off.
  LtState result = LtState::Off;
  if (on) {
    store(LtState::Starting);
    if (notify) notify(LtState::Starting);
    result = located ? start(located->java, located->server_dir) : LtState::Unavailable;
  } else {
    stop();
  }
  store(result);
  if (notify) notify(result);
}

// ---- Switching -----------------------------------------------------------------

namespace {

std::optional<fs::path> installed_dir(Sidecar& sidecar, framework::App& app) {
  // Without the installed hook no folder is known, and locate uses the development lookup.
  return sidecar.hooks.installed ? sidecar.hooks.installed(app, std::string(kComponent)) : std::nullopt;
}

// The hook wins, then the settings of a managed desktop::App; with neither the result is empty,
// and each caller picks its own default.
std::optional<bool> saved_setting(Sidecar& sidecar, framework::App& app) {
  if (sidecar.hooks.advanced_spelling) return sidecar.hooks.advanced_spelling(app);
  if (auto* desktop_app = app.try_state<desktop::App>()) return Settings::load(*desktop_app).advancedSpelling;
  return std::nullopt;
}

}  // namespace

void switch_language_tool(framework::App& app, bool on) {
  // Counted before the thread starts; Ended decrements it on every return path, so switches_
  // tracks the switch threads still running.
  app.state<Sidecar>().switches_++;
  std::thread([app, on]() mutable {
    auto& sidecar = app.state<Sidecar>();
    struct Ended {
      std::atomic<int>& count;
      ~Ended() { count--; }
    } ended{sidecar.switches_};
    const Notify notify = [&app](LtState s) { emit_spelling(app, s); };

    if (!on) {
      std::lock_guard lock(sidecar.switch_lock_);
      // Switches that follow closely may reach the lock out of order: the
      // setting is read again under it, and a switch that no longer matches
      // what is saved leaves the work to the later switch that saved it.
      if (saved_setting(sidecar, app).value_or(false)) return;
      sidecar.set_enabled_locked(false, std::nullopt, notify);
      return;
    }
    auto dir = installed_dir(sidecar, app);
    auto located = locate(dir);
    // A reported folder starts at once even without its files, which gives Unavailable; only when
    // neither a folder nor a lookup result exists does the download wait begin.
    if (dir || located) {
      std::lock_guard lock(sidecar.switch_lock_);
      if (!saved_setting(sidecar, app).value_or(true)) return;
      sidecar.set_enabled_locked(true, located, notify);
      return;
    }
    // Only the first thread to find the component missing waits; the others return without an
    // event.
    if (LT_WAITING.exchange(true)) return;
    sidecar.mark_downloading();
    emit_spelling(app, LtState::Downloading);
    std::optional<fs::path> ready =
        sidecar.hooks.wait_ready ? sidecar.hooks.wait_ready(app, std::string(kComponent)) : std::nullopt;
    LT_WAITING.store(false);
    // The switches made during the wait found this thread waiting and ended:
    // the setting as saved now decides, read under the lock.
    std::lock_guard lock(sidecar.switch_lock_);
    const bool now_on = saved_setting(sidecar, app).value_or(true);
    // When saved off, this gives Off; when on but nothing arrived, Starting then Unavailable.
    sidecar.set_enabled_locked(now_on, now_on && ready ? locate(ready) : std::nullopt, notify);
  }).detach();
}

base::json::Json spelling_state(const framework::App& app) { return to_json(app.state<Sidecar>().state()); }

}  // namespace zentar::desktop::sidecar
