// The component store: which components are installed and ready, the
// progress the pages see, the installer thread that keeps them up to date,
// and the system calls it needs (free space, the executable bit).
#include "componentes_internal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "zentar/base/process.hpp"

namespace zentar::desktop::componentes {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Builds the failure text for a component the signed list does not offer, with the configured
// support address appended.
std::string not_available(std::string_view email) {
  return "No está disponible para descargar. Escriba a " + std::string(email) + ".";
}
// Returned by update_all and fetch_now when root(app) finds no local data folder.
const char* kNoRoot = "No se encontró la carpeta de datos de la aplicación.";

// Creates the file, or truncates it to zero bytes. It is used for the ".listo" marker, which is
// written only after a download succeeds. So a version folder that holds the marker counts as
// complete for newest_complete and for the checks in update_all and fetch_now.
std::expected<void, std::string> write_empty(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(errno_text(errno));
  if (::close(fd) != 0) return std::unexpected(errno_text(errno));
  return {};
}

}  // namespace

// ---- Progress ------------------------------------------------------------------

Json to_json(const Progress& progress) {
  // The object always has "kind". Downloading adds "done" and "total", and Failed adds "reason".
  // The final else branch is reached by every alternative that is not Waiting, Downloading or
  // Ready.
  Json j = Json::object();
  std::visit(
      [&](const auto& p) {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, Waiting>) {
          j["kind"] = "waiting";
        } else if constexpr (std::is_same_v<T, Downloading>) {
          j["kind"] = "downloading";
          j["done"] = p.done;
          j["total"] = p.total;
        } else if constexpr (std::is_same_v<T, Ready>) {
          j["kind"] = "ready";
        } else {
          j["kind"] = "failed";
          j["reason"] = p.reason;
        }
      },
      progress);
  return j;
}

// ---- Components ---------------------------------------------------------------

Components::Components(Config c) : config(std::move(c)) {
  // Unset hooks fall back to the steady clock and to sys::free_bytes, so a Config only has to fill
  // them when it wants to replace them.
  if (!config.now) config.now = [] { return Clock::now(); };
  if (!config.free_bytes) config.free_bytes = [](const fs::path& d) { return sys::free_bytes(d); };
}

// Stopping in the destructor ends any pause and joins the installer thread before the members it
// uses are destroyed.
Components::~Components() { stop(); }

// The stop request ends a pause in progress, and the download callbacks poll it through
// stopping().
void Components::stop() {
  stop_.request_stop();
  {
    // Taking and releasing pause_mutex_ before notifying orders the stop against a pause that is
    // between its check and its wait, so that pause still sees the wake-up.
    std::lock_guard lock(pause_mutex_);
  }
  pause_cv_.notify_all();
  // A stop reached from the installer thread itself skips the join, because a thread cannot join
  // itself.
  if (installer_.joinable() && installer_.get_id() != std::this_thread::get_id()) installer_.join();
}

// A configured sleep replaces the wait entirely and ignores stop. Otherwise the predicate is
// always false, so the wait ends only at the timeout or on a stop request, never on a bare notify.
void Components::pause(std::chrono::milliseconds d) {
  if (config.sleep) {
    config.sleep(d);
    return;
  }
  std::unique_lock lock(pause_mutex_);
  pause_cv_.wait_for(lock, stop_.get_token(), d, [] { return false; });
}

bool Components::installer_done() const {
  std::lock_guard lock(done_mutex_);
  return installer_done_;
}

// Returns true if the installer finished within `limit`, and false on timeout.
bool Components::wait_installer(std::chrono::milliseconds limit) {
  std::unique_lock lock(done_mutex_);
  return done_cv_.wait_for(lock, limit, [&] { return installer_done_; });
}

// Gives nullopt when the app has no local data folder. Every caller treats that as "nothing on
// disk".
std::optional<fs::path> root(const framework::App& app) {
  auto dir = app.paths().local_data_dir();
  if (!dir) return std::nullopt;
  return *dir / "componentes";
}

// Only these two names are listed per platform. For example, "resumen" with platform "p" is looked
// up as "resumen-p". Every other name is used as it stands.
std::string listed_name(std::string_view name, std::string_view platform) {
  if (name == "languagetool" || name == "resumen") return std::string(name) + "-" + std::string(platform);
  return std::string(name);
}

// The map is updated under progress_mutex. The "componentes" event is emitted after the lock is
// released, with [name, progress-as-json].
void set(framework::App& app, const std::string& name, const Progress& value) {
  Components& c = store(app);
  {
    std::lock_guard lock(c.progress_mutex);
    c.progress[name] = value;
  }
  app.emit("componentes", Json::array({name, to_json(value)}));
}

// The folder is recorded before the notify, so a wait_ready woken by it finds the entry. Ready is
// published last.
void mark_ready(framework::App& app, const std::string& name, const fs::path& dir) {
  Components& c = store(app);
  {
    std::lock_guard lock(c.ready_mutex);
    c.ready_dirs[name] = dir;
  }
  c.changed.notify_all();
  set(app, name, Ready{});
}

// Picks, among the subfolders that contain a regular ".listo" marker, the one whose marker was
// written last. It returns nullopt if the folder cannot be opened or no subfolder has a marker. An
// iteration error ends the scan but keeps the best entry found so far.
std::optional<fs::path> newest_complete(const fs::path& component_dir) {
  std::error_code ec;
  fs::directory_iterator it(component_dir, ec);
  if (ec) return std::nullopt;
  std::optional<fs::path> best;
  std::optional<fs::file_time_type> best_time;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path marker = it->path() / ".listo";
    // symlink_status means a link named ".listo" does not count as a marker.
    if (!is_regular(marker)) continue;
    std::error_code te;
    const auto t = fs::last_write_time(marker, te);
    const std::optional<fs::file_time_type> time = te ? std::nullopt : std::optional(t);
    // Later entries win ties; an unreadable time ranks below every readable one.
    if (!best || (time && (!best_time || *time >= *best_time)) || (!time && !best_time)) {
      best = it->path();
      best_time = time;
    }
  }
  return best;
}

// An entry holding a folder wins. An entry holding nullopt, meaning the component was settled as
// unavailable, falls through to the disk scan, as does a missing entry.
std::optional<fs::path> installed(framework::App& app, const std::string& name) {
  Components& c = store(app);
  {
    std::lock_guard lock(c.ready_mutex);
    auto it = c.ready_dirs.find(name);
    if (it != c.ready_dirs.end() && it->second) return it->second;
  }
  const auto r = root(app);
  if (!r) return std::nullopt;
  return newest_complete(*r / name);
}

// Blocks until ready_dirs has any entry for the name. It returns that entry's folder, or nullopt
// if the component was settled as unavailable. It keeps waiting for as long as no entry exists.
std::optional<fs::path> wait_ready(framework::App& app, const std::string& name) {
  Components& c = store(app);
  std::unique_lock lock(c.ready_mutex);
  while (true) {
    auto it = c.ready_dirs.find(name);
    if (it != c.ready_dirs.end()) return it->second;
    // Woken by every change; the second bound only guards a lost wake-up.
    c.changed.wait_for(lock, 1s);
  }
}

// Deletes every real subfolder of the component except `keep` and the folder currently recorded as
// ready. Paths are collected first and removed afterwards, so the directory iterator is not
// disturbed. Links are left alone, and removal errors are ignored.
void remove_other_versions(const fs::path& component_dir, const fs::path& keep, framework::App& app,
                           const std::string& name) {
  Components& c = store(app);
  std::optional<fs::path> in_use;
  {
    std::lock_guard lock(c.ready_mutex);
    auto it = c.ready_dirs.find(name);
    if (it != c.ready_dirs.end()) in_use = it->second;
  }
  std::error_code ec;
  fs::directory_iterator it(component_dir, ec);
  if (ec) return;
  std::vector<fs::path> doomed;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    if (p == keep || (in_use && p == *in_use)) continue;
    std::error_code se;
    if (fs::is_directory(fs::symlink_status(p, se))) doomed.push_back(p);
  }
  for (const auto& p : doomed) {
    std::error_code re;
    fs::remove_all(p, re);
  }
}

// One installer pass over the automatic components. A list fetch failure, a missing root, or the
// first download or marker error ends the whole pass with that text. An unlisted component is only
// reported failed when nothing is on disk.
std::expected<void, std::string> update_all(framework::App& app) {
  Components& c = store(app);
  auto manifest = fetch_manifest(app);
  if (!manifest) return std::unexpected(manifest.error());
  const auto r = root(app);
  if (!r) return std::unexpected(kNoRoot);
  for (const std::string_view n : kAutomatic) {
    const std::string name(n);
    const auto listed = manifest->find(listed_name(name, c.config.platform));
    if (listed == manifest->end()) {
      if (installed(app, name)) continue;
      {
        std::lock_guard lock(c.ready_mutex);
        // try_emplace keeps an existing entry. A new nullopt entry releases anyone in wait_ready
        // for this component.
        c.ready_dirs.try_emplace(name, std::nullopt);
      }
      c.changed.notify_all();
      set(app, name, Failed{not_available(c.config.support_email)});
      continue;
    }
    const fs::path dir = *r / name / listed->second.version;
    // A present marker means this version is complete. Without it the files are fetched and then
    // marked, so an interrupted download leaves no marker.
    if (!is_regular(dir / ".listo")) {
      if (auto ok = download(app, name, listed->second.archivos, dir); !ok) return ok;
      if (auto ok = write_empty(dir / ".listo"); !ok) return ok;
    }
    // A component already resolved to a folder, for example an older version found at start, keeps
    // that folder. The new version is installed beside it, and pruning spares the folder still
    // recorded.
    bool resolved = false;
    {
      std::lock_guard lock(c.ready_mutex);
      auto it = c.ready_dirs.find(name);
      resolved = it != c.ready_dirs.end() && it->second.has_value();
    }
    if (!resolved) mark_ready(app, name, dir);
    remove_other_versions(*r / name, dir, app, name);
  }
  return {};
}

std::optional<std::string> failure(framework::App& app, const std::string& name) {
  Components& c = store(app);
  std::lock_guard lock(c.progress_mutex);
  const auto it = c.progress.find(name);
  if (it == c.progress.end()) return std::nullopt;
  if (const auto* failed = std::get_if<Failed>(&it->second)) return failed->reason;
  return std::nullopt;
}

// Only texts containing kRetriesItself and the exact kDamaged text are rewritten. Anything else is
// passed through unchanged.
std::string on_demand_text(std::string_view text) {
  // Nothing fetches on demand again by itself, and the details in brackets
  // (an HTTP status, the client's English) are no help to the user.
  if (text.find(kRetriesItself) != std::string_view::npos)
    return "No se pudo descargar desde el servidor de Quenlar. Revise la conexión e inténtelo de nuevo.";
  if (text == kDamaged) return "Un archivo descargado llegó dañado. Inténtelo de nuevo.";
  return std::string(text);
}

// Fetches one component now, automatic or not. It reuses any folder installed() finds, otherwise
// fetches the list and downloads the listed version. Any failure is rewritten by on_demand_text
// and published as Failed.
std::expected<fs::path, std::string> fetch_now(framework::App& app, const std::string& name) {
  Components& c = store(app);
  auto run = [&]() -> std::expected<fs::path, std::string> {
    if (auto dir = installed(app, name)) {
      mark_ready(app, name, *dir);
      return *dir;
    }
    auto manifest = fetch_manifest(app);
    if (!manifest) return std::unexpected(manifest.error());
    const auto listed = manifest->find(listed_name(name, c.config.platform));
    if (listed == manifest->end()) return std::unexpected(not_available(c.config.support_email));
    const auto r = root(app);
    if (!r) return std::unexpected(kNoRoot);
    const fs::path dir = *r / name / listed->second.version;
    if (!is_regular(dir / ".listo")) {
      if (auto ok = download(app, name, listed->second.archivos, dir); !ok) return std::unexpected(ok.error());
      if (auto ok = write_empty(dir / ".listo"); !ok) return std::unexpected(ok.error());
    }
    // Pruning runs before mark_ready, so the folder it spares as in use is the previously recorded
    // one, if any.
    remove_other_versions(*r / name, dir, app, name);
    mark_ready(app, name, dir);
    return dir;
  };
  auto result = run();
  if (!result) {
    result = std::unexpected(on_demand_text(result.error()));
    set(app, name, Failed{result.error()});
  }
  return result;
}

// The "modelo" and "transcripcion" folders under the root are removed with errors ignored. Then
// each automatic component gets a state, and the installer thread starts only when the list key is
// usable.
void start(framework::App& app) {
  Components& c = store(app);
  if (const auto r = root(app)) {
    std::error_code ec;
    fs::remove_all(*r / "modelo", ec);
    fs::remove_all(*r / "transcripcion", ec);
  }
  // Without the list key nothing can be installed in this run: what is not
  // on disk is settled as not downloadable, so nobody waits for it.
  const bool verifiable = can_verify(c.config);
  for (const std::string_view n : kAutomatic) {
    const std::string name(n);
    if (auto dir = installed(app, name)) {
      mark_ready(app, name, *dir);
    } else if (verifiable) {
      set(app, name, Waiting{});
    } else {
      {
        std::lock_guard lock(c.ready_mutex);
        c.ready_dirs.try_emplace(name, std::nullopt);
      }
      c.changed.notify_all();
      set(app, name, Failed{std::string(kCannotVerify)});
    }
  }
  // With no installer thread, the done flag is set here so wait_installer returns true at once.
  if (!verifiable) {
    {
      std::lock_guard lock(c.done_mutex_);
      c.installer_done_ = true;
    }
    c.done_cv_.notify_all();
    return;
  }
  // The thread captures `c` by reference, and the store's destructor joins it. Passes repeat until
  // one succeeds or a stop is requested.
  c.installer_ = std::jthread([app, &c]() mutable {
    auto pause = 15000ms;
    while (!c.stopping()) {
      auto pass = update_all(app);
      if (pass) break;
      for (const std::string_view n : kAutomatic) {
        const std::string name(n);
        bool ready = false;
        {
          std::lock_guard lock(c.progress_mutex);
          auto it = c.progress.find(name);
          ready = it != c.progress.end() && std::holds_alternative<Ready>(it->second);
        }
        // Components already Ready keep their state. All others show this pass's error.
        if (!ready) set(app, name, Failed{pass.error()});
      }
      c.pause(pause);
      // The pause doubles after each failed pass and is capped at one minute: 15 s, 30 s, 60 s, 60
      // s, and so on.
      pause = std::min(pause * 2, std::chrono::milliseconds(60000));
    }
    {
      std::lock_guard lock(c.done_mutex_);
      c.installer_done_ = true;
    }
    c.done_cv_.notify_all();
  });
}

// The map is copied under the lock and converted to JSON outside it.
Json components_progress(framework::App& app) {
  Components& c = store(app);
  std::map<std::string, Progress> copy;
  {
    std::lock_guard lock(c.progress_mutex);
    copy = c.progress;
  }
  Json j = Json::object();
  for (const auto& [name, p] : copy) j[name] = to_json(p);
  return j;
}
namespace sys {

// Reads POSIX "df -kP" output: it skips the header, takes the second line, and treats its fourth
// field as available 1024-byte blocks. For example, "/dev/x 100 40 60 40% /" gives 60 × 1024 =
// 61440. Trailing characters or a product above UINT64_MAX give nullopt.
std::optional<std::uint64_t> parse_df(std::string_view output) {
  const auto nl = output.find('\n');
  if (nl == std::string_view::npos) return std::nullopt;
  std::string_view line = output.substr(nl + 1);
  line = line.substr(0, line.find('\n'));
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    const std::size_t s = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i > s) fields.push_back(line.substr(s, i - s));
  }
  if (fields.size() < 4) return std::nullopt;
  std::uint64_t blocks = 0;
  const auto f = fields[3];
  auto [end, ec] = std::from_chars(f.data(), f.data() + f.size(), blocks);
  // The division bound rejects any block count whose multiplication by 1024 would overflow.
  if (ec != std::errc() || end != f.data() + f.size() || blocks > UINT64_MAX / 1024) return std::nullopt;
  return blocks * 1024;
}

// Runs /bin/df with stdout piped and stderr discarded. The read is bounded to 10 s, and the exit
// wait to 5 s before the child is killed. A spawn or read failure gives nullopt, which download
// treats as "space unknown".
std::optional<std::uint64_t> free_bytes(const fs::path& dir) {
  base::process::Command cmd{"/bin/df", {"-kP", dir.string()}, std::nullopt, std::nullopt,
                             base::process::Output::Pipe, base::process::Output::Null};
  auto child = base::process::Child::spawn(cmd);
  if (!child) return std::nullopt;
  auto out = child->take_stdout();
  auto text = out.read_to_end(10s);
  if (!child->wait_for(5s)) child->kill_and_wait();
  if (!text) return std::nullopt;
  return parse_df(*text);
}

// False is a no-op that leaves existing bits as they are. True sets mode 0755.
std::expected<void, std::string> mark_executable(const fs::path& path, bool executable) {
  if (!executable) return {};
  if (::chmod(path.c_str(), 0755) != 0) return std::unexpected(errno_text(errno));
  return {};
}

}  // namespace sys

}  // namespace zentar::desktop::componentes
