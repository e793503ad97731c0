#pragma once
// The application's folders on Linux: configuration and local data under the
// XDG base folders, and a private runtime folder. An empty path means the
// folder could not be determined.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zentar::desktop {

inline constexpr std::string_view kIdentifier = "com.quenlar.app";
// The identifier of an older installation whose files are copied over once.
inline constexpr std::string_view kOldIdentifier = "co.zentar.app";

struct Folders {
  std::filesystem::path config;
  std::filesystem::path data;
  std::filesystem::path runtime;
};

using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment as an EnvLookup.
std::optional<std::string> process_env(std::string_view name);

// config: $XDG_CONFIG_HOME or ~/.config; data: $XDG_DATA_HOME or
// ~/.local/share; each joined with the identifier. runtime:
// $XDG_RUNTIME_DIR/<identifier>, else <tmp>/<identifier>-<uid>. Relative XDG
// values are ignored, as the base-directory rules say. Nothing is created.
Folders xdg_folders(std::string_view identifier, const EnvLookup& env = process_env);

// Creates `dir` (parents as needed) as a 0700 folder and checks that it is a
// real folder owned by this user that nobody else may enter.
std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir);

// Copies "settings.json", "diccionario.json" and "plantillas.json" from the
// older installation's folder beside the configuration folder, only when the
// configuration folder does not exist yet. Reports nothing.
void migrate_old_settings(const Folders& folders);

}  // namespace zentar::desktop
