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
#include "zentar/desktop/app/assets.hpp"
#include "zentar/desktop/app/permissions.hpp"
#include "zentar/framework/app.hpp"
#include "zentar/framework/types.hpp"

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

// The one window the framework creates itself, hidden and unfocused: the
// setup step titles, fits, shows and focuses it.
struct MainWindow {
  framework::WindowSpec layout{.label = "main",
                             .page = "index.html",
                             .title = "Quenlar",
                             .inner_size = {1100, 720},
                             .min_inner_size = framework::LogicalSize{900, 600},
                             .resizable = true,
                             .visible = false,
                             .focused = false,
                             .focusable = true,
                             .transparent = false,
                             .decorations = true,
                             .always_on_top = false,
                             .shadow = true};
  // Configuration the stand-in desktop does not model: no maximum size, no
  // position, not centred by the configuration (start-up centres it), files
  // dropped on it reported to its page.
  bool maximizable = true, minimizable = true, closable = true;
  bool centered = false;
  bool file_drop = true;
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

// The component store's build settings: the key that signs the component
// list (base64 of its 32 bytes) and the support address its messages name.
struct ComponentSettings {
  std::string api_base;  // server address + "/v1/"
  std::string list_pubkey;
  std::string support_email;
};

struct AppContext {
  AppIdentity identity;
  MainWindow main_window;
  SecurityPolicy security;
  UpdaterSettings updater;
  ComponentSettings components;
  framework::Image icon;  // 32 × 32 RGBA
  permissions::PermissionTable permissions;
  const assets::AssetTable* assets = nullptr;

  // What the framework's application is built from.
  framework::AppConfig app_config() const;
};

// The speech bubble with a voice wave, teal to blue, drawn at 32 × 32.
framework::Image default_icon();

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
