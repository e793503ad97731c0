#pragma once
// The compiled-in, read-only application context the framework is built from:
// identity, the main window, the pages' policy, the updater's settings, the
// window icon, the page permissions and the embedded pages.
#include <array>
#include <expected>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "zentar/base/json.hpp"
#include "zentar/desktop/assets.hpp"
#include "zentar/desktop/permissions.hpp"

namespace zentar::desktop {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;  // pre-release, without the "-"
  bool operator==(const SemVer&) const = default;
};

// "1.2.3" or "1.2.3-beta.1" (build metadata after "+" is dropped); none when
// it is not a semantic version.
std::optional<SemVer> parse_semver(std::string_view text);

struct AppIdentity {
  std::string product_name = "Quenlar";
  std::string main_binary_name = "Quenlar";
  std::string version = "0.1.2";
  SemVer semver;
  std::string identifier = "com.quenlar.app";
  std::string package_name = "zentar-desktop";
  std::string description = "Desktop app: professional dictation, transcribed by OpenAI through the Quenlar server";
  std::string authors;
};

struct WindowSpec {
  std::string label = "main";
  std::string page = "index.html";
  std::string title = "Quenlar";
  double width = 1100, height = 720;  // logical pixels
  double min_width = 900, min_height = 600;
  std::optional<double> max_width, max_height;
  std::optional<double> x, y;
  bool center = false;
  bool create = true;
  bool visible = false;
  bool focus = false;
  bool focusable = true;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true;
  bool shadow = true;
  bool fullscreen = false, maximized = false, transparent = false;
  bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool drag_drop = true;
};

struct SecurityPolicy {
  std::string content_security_policy{assets::kContentSecurityPolicy};
  bool freeze_prototype = false;
  bool asset_protocol = false;
  bool isolation = false;
  bool private_transparency = true;
  bool global_page_object = false;
};

struct UpdaterSettings {
  std::string endpoint;  // server address + "/v1/updates/{{target}}/{{arch}}/{{current_version}}"
  std::string pubkey;    // base64 of a minisign public key; a build setting
  std::string windows_install_mode = "passive";

  // {"updater": {"endpoints": [...], "pubkey": ..., "windows": {"installMode": ...}}}
  base::json::Json to_json() const;
};

struct WindowIcon {
  std::uint32_t width = 32, height = 32;
  std::vector<std::uint8_t> rgba;  // 4096 bytes
};

struct AppContext {
  AppIdentity identity;
  WindowSpec main_window;
  SecurityPolicy security;
  UpdaterSettings updater;
  WindowIcon icon;
  permissions::PermissionTable permissions;
  const assets::AssetTable* assets = nullptr;
};

// The speech bubble with a voice wave, teal to blue, drawn at 32 × 32.
WindowIcon default_icon();

// Assembles the context; throws std::runtime_error when a built-in value does
// not parse (a build fault).
AppContext build_context(const assets::AssetTable& assets);

// Builds the context on a thread with an 8 MiB stack and records its version
// as the one the server client sends. A thread that cannot be created stops
// the program with a message; a failing build prints one line to standard
// error and ends the process with status 101.
AppContext make_context(const assets::AssetTable& assets = assets::embedded());

// Runs `work` on a new thread with an 8 MiB stack and waits for it; false with
// the system's reason when the thread cannot be created.
std::expected<void, std::string> run_with_big_stack(const std::function<void()>& work);

}  // namespace zentar::desktop
