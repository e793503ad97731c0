#pragma once
// The application's folders as plain paths, so that the settings, profiles
// and session can be used and tested apart from the framework. An empty path
// means the folder could not be determined.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "zentar/framework/paths.hpp"

namespace zentar::desktop {

inline constexpr std::string_view kIdentifier = "com.quenlar.app";
// The identifier of an older installation whose files are copied over once.
inline constexpr std::string_view kOldIdentifier = "co.zentar.app";

struct Folders {
  std::filesystem::path config;
  std::filesystem::path data;
  std::filesystem::path runtime;
};

// The framework's folders for the application; a folder it cannot determine
// stays empty. The runtime folder is created private (0700) on the way.
Folders folders_from(const framework::Paths& paths);

// Copies "settings.json", "diccionario.json" and "plantillas.json" from the
// older installation's folder beside the configuration folder, only when the
// configuration folder does not exist yet. Reports nothing.
void migrate_old_settings(const Folders& folders);

}  // namespace zentar::desktop
