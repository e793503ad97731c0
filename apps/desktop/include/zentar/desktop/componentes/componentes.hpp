#pragma once
// The component store: large parts of the application (grammar server,
// speaker models, summary model) downloaded from the product server after a
// signed list, verified file by file, resumed after a break, and kept one
// version per component beside the one in use.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "zentar/base/json.hpp"
#include "zentar/framework/app.hpp"

namespace zentar::desktop::componentes {

namespace fs = std::filesystem;
using Json = base::json::Json;

// ---- Signed list -------------------------------------------------------------

struct FileEntry {
  std::string ruta;  // relative to the version folder, "/" between folders
  std::uint64_t tamano = 0;
  std::string sha256;  // 64 lowercase hexadecimal digits
  bool ejecutable = false;
};

struct Component {
  std::string version;
  std::vector<FileEntry> archivos;
};

using Manifest = std::map<std::string, Component>;  // list key → component

struct Signed {
  std::string datos;  // the list's JSON text, exactly as signed
  std::string firma;  // base64 of the Ed25519 signature of datos
};

// ---- Progress ------------------------------------------------------------------

struct Waiting {};
struct Downloading {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};
struct Ready {};
struct Failed {
  std::string reason;
};
using Progress = std::variant<Waiting, Downloading, Ready, Failed>;

// {"kind": "waiting"} / {"kind": "downloading", "done": …, "total": …} / …
Json to_json(const Progress& progress);

// ---- Configuration and seams ----------------------------------------------------

struct Config {
  std::string api_base;       // "https://…/v1/"
  std::string list_pubkey;    // base64 of the 32-byte Ed25519 key that signs the list
  std::string support_email;  // ends the "not available" and "invalid list" texts
  std::string platform = "linux-x64";
  // Pauses of the installer and between download attempts; the default waits
  // on the store's stop signal.
  std::function<void(std::chrono::milliseconds)> sleep;
  // The progress clock.
  std::function<std::chrono::steady_clock::time_point()> now;
  // Free bytes on the volume of a folder; sys::free_bytes by default.
  std::function<std::optional<std::uint64_t>(const fs::path&)> free_bytes;
  // Time-outs of a file's download.
  std::chrono::milliseconds connect_timeout{20000};
  std::chrono::milliseconds headers_timeout{30000};
  std::chrono::milliseconds body_timeout{600000};
};

// The managed state of the store. Contract: shared by every thread that
// comes here; the two maps are each behind their own mutex, never both held.
class Components {
 public:
  explicit Components(Config config);
  ~Components();  // stops and joins the installer thread
  Components(const Components&) = delete;
  Components& operator=(const Components&) = delete;

  Config config;

  std::mutex progress_mutex;
  std::map<std::string, Progress> progress;
  std::mutex ready_mutex;
  std::map<std::string, std::optional<fs::path>> ready_dirs;
  std::condition_variable changed;

  // Interrupts pauses and downloads, and joins the installer thread.
  void stop();
  bool stopping() const { return stop_.stop_requested(); }
  // True once the installer thread has ended (after its successful pass).
  bool installer_done() const;
  // Waits at most `limit` for the installer thread to end.
  bool wait_installer(std::chrono::milliseconds limit);
  // A pause through `config.sleep`, cut short by stop().
  void pause(std::chrono::milliseconds d);

 private:
  friend void start(framework::App& app);
  std::stop_source stop_;
  std::mutex pause_mutex_;
  std::condition_variable_any pause_cv_;
  std::jthread installer_;
  mutable std::mutex done_mutex_;
  std::condition_variable done_cv_;
  bool installer_done_ = false;
};

// The automatic components, in the order every loop follows.
inline constexpr std::string_view kAutomatic[] = {"languagetool", "hablantes"};

std::optional<fs::path> root(const framework::App& app);
std::string listed_name(std::string_view name, std::string_view platform = "linux-x64");
void set(framework::App& app, const std::string& name, const Progress& value);
void mark_ready(framework::App& app, const std::string& name, const fs::path& dir);
std::optional<fs::path> installed(framework::App& app, const std::string& name);
std::optional<fs::path> wait_ready(framework::App& app, const std::string& name);
// The reason of the component's last failure; none unless its state is failed.
std::optional<std::string> failure(framework::App& app, const std::string& name);
// Fetched and installed now, on the caller's thread. Its failure texts say
// nothing of trying again by itself: nothing does.
std::expected<fs::path, std::string> fetch_now(framework::App& app, const std::string& name);
// A download failure as fetch_now gives it.
std::string on_demand_text(std::string_view text);
std::expected<void, std::string> update_all(framework::App& app);
void remove_other_versions(const fs::path& component_dir, const fs::path& keep, framework::App& app,
                           const std::string& name);
// Clears the legacy folders, sets every automatic component's state and
// starts the installer thread.
void start(framework::App& app);
// The command `components_progress`: component name → Progress.
Json components_progress(framework::App& app);

// The newest version folder of `component_dir` with a ".listo".
std::optional<fs::path> newest_complete(const fs::path& component_dir);

// ---- Signed list (fetch and check) -------------------------------------------------

std::expected<Manifest, std::string> fetch_manifest(framework::App& app);
// Checks the signature and reads the list; the error is the invalid-list text.
std::expected<Manifest, std::string> verify(const Signed& envelope, std::string_view pubkey_base64,
                                            std::string_view support_email);
// A relative path of ordinary names: no empty, "." or ".." piece, no leading
// "/", no ":" or "\".
bool safe_relative_path(std::string_view ruta);

// ---- Download -------------------------------------------------------------------------

std::string download_address(std::string_view api_base, std::string_view sha256);
fs::path part_path(const fs::path& final_path);
std::uint64_t part_len(const fs::path& final_path);
std::expected<void, std::string> download(framework::App& app, const std::string& name,
                                          const std::vector<FileEntry>& files, const fs::path& version_dir);

namespace sys {
// "/bin/df -kP <dir>": the fourth field of its second line, in KiB.
std::optional<std::uint64_t> free_bytes(const fs::path& dir);
// Parses df's output as above.
std::optional<std::uint64_t> parse_df(std::string_view output);
std::expected<void, std::string> mark_executable(const fs::path& path, bool executable);
}  // namespace sys

}  // namespace zentar::desktop::componentes
