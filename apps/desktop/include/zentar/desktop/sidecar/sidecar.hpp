#pragma once
// The local grammar server (LanguageTool) as a child process: finding it,
// starting it on a free loopback port, publishing its client for dictation,
// stopping it, and switching it on and off to follow `advancedSpelling`.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "zentar/base/json.hpp"
#include "zentar/base/process.hpp"
#include "zentar/framework/app.hpp"
#include "zentar/text/languagetool.hpp"

namespace zentar::desktop::sidecar {

namespace fs = std::filesystem;

enum class LtState { Off, Downloading, Starting, Ready, Unavailable };

// "off", "downloading", "starting", "ready", "unavailable".
std::string_view to_string(LtState state);
// The bare state string, as the "spelling" event and `spelling_state` carry it.
base::json::Json to_json(LtState state);

inline constexpr std::string_view kSpellingEvent = "spelling";
inline constexpr std::string_view kComponent = "languagetool";

// The Java program and the server's folder (its working directory).
struct Located {
  fs::path java;
  fs::path server_dir;
  bool operator==(const Located&) const = default;
};

// Where the development lookup looks. Only development builds have it: a
// release build never runs Java from a folder the component store did not
// verify.
struct DevLookup {
  bool enabled = false;
  std::optional<std::string> sidecars;  // ZENTAR_SIDECARS, when set (even empty)
  std::optional<fs::path> executable;   // the running executable's path
  // This build's setting, the environment and /proc/self/exe.
  static DevLookup from_process();
};

// Whether this build has the development lookup (off in the release preset).
bool development_lookup_built();

// With a component folder: its "jre/bin/java" and "languagetool" (holding
// "languagetool-server.jar"), or nothing. Without one: the development
// lookup, when this build has it.
std::optional<Located> locate(const std::optional<fs::path>& component_dir);
std::optional<Located> locate(const std::optional<fs::path>& component_dir, const DevLookup& dev);
// The first entry of `dir`, in listing order, whose entry + `relative` is a
// regular file.
std::optional<fs::path> find_in_subdirs(const fs::path& dir, const fs::path& relative);

// The client slot: dictation keeps its own copy of the handle and copies the
// client out under the read lock, never holding it during a check.
struct ClientSlot {
  mutable std::shared_mutex lock;
  std::optional<text::lt::LanguageTool> client;
};
// The published client, copied out; none while the server is not ready.
std::optional<text::lt::LanguageTool> current_client(const ClientSlot& slot);

// The waits of a start. The defaults are the product's; tests shorten them.
struct StartOptions {
  std::chrono::milliseconds limit{90000};     // the whole readiness wait
  std::chrono::milliseconds interval{500};    // between failed probes
  std::chrono::milliseconds check{400};       // each check through the client
  std::function<void(std::chrono::milliseconds)> sleep;  // std::this_thread::sleep_for by default
  // The port to start on; a free loopback port by default.
  std::function<std::expected<std::uint16_t, std::string>()> port;
  // The client of a port; core::local_language_tool by default.
  std::function<text::lt::LanguageTool(std::uint16_t, std::chrono::milliseconds)> client;
};

// What the switch asks of the rest of the application. The shell sets them at
// start-up (the component store's installed / wait_ready and the settings).
struct Hooks {
  // The installed component's folder; none when not installed. Never waits.
  std::function<std::optional<fs::path>(framework::App&, const std::string&)> installed;
  // Blocks until the store has settled the component: its folder or none.
  std::function<std::optional<fs::path>(framework::App&, const std::string&)> wait_ready;
  // `advancedSpelling` as saved now; none when it cannot be read (the
  // switch's own value then stands).
  std::function<std::optional<bool>(framework::App&)> advanced_spelling;
};

using Notify = std::function<void(LtState)>;

// The grammar server's managed state, one per application.
class Sidecar {
 public:
  Sidecar();
  ~Sidecar();  // kills and reaps a running server
  Sidecar(const Sidecar&) = delete;
  Sidecar& operator=(const Sidecar&) = delete;

  // Shared with the dictation controller, which reads it through its own copy.
  const std::shared_ptr<ClientSlot> client;

  // The published client, copied out (what dictation reads).
  std::optional<text::lt::LanguageTool> client_copy() const { return current_client(*client); }

  LtState state() const;
  // Stores downloading; emits nothing (the caller does).
  void mark_downloading();
  // Switches on (start `located`, or unavailable without it) or off; notifies
  // every new state after storing it. Serialised by the switch lock.
  void set_enabled(bool on, const std::optional<Located>& located, const Notify& notify);

  // Stops any server, then starts one and waits until it answers; ready or
  // unavailable.
  LtState start(const fs::path& java, const fs::path& server_dir);
  // Empties the slot, then kills and reaps the child. Changes no state.
  void stop();

  // Switch threads started and not yet ended.
  int switches_in_flight() const { return switches_.load(); }

  // Test seams and the shell's wiring; set before the first switch.
  StartOptions options;
  Hooks hooks;

 private:
  friend void switch_language_tool(framework::App& app, bool on);
  void set_enabled_locked(bool on, const std::optional<Located>& located, const Notify& notify);
  void store(LtState state);

  mutable std::mutex lt_state_mutex_;
  LtState lt_state_ = LtState::Off;
  std::mutex switch_lock_;
  std::mutex running_mutex_;
  std::optional<base::process::Child> running_;
  std::atomic<int> switches_{0};
};

// True while a switch thread waits for the component; at most one waits.
extern std::atomic<bool> LT_WAITING;

// Switches the managed Sidecar on or off on a detached thread and returns at
// once; the outcome reaches the pages only through "spelling" events.
void switch_language_tool(framework::App& app, bool on);

// The command `spelling_state`.
base::json::Json spelling_state(const framework::App& app);

}  // namespace zentar::desktop::sidecar

namespace zentar::desktop {
using sidecar::Sidecar;
}  // namespace zentar::desktop
