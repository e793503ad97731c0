#include "zentar/desktop/app/folders.hpp"

#include "zentar/core/folders.hpp"

namespace zentar::desktop {

namespace fs = std::filesystem;

Folders folders_from(const framework::Paths& paths) {
  Folders f;
  if (auto c = paths.config_dir()) f.config = *c;
  // An existing configuration folder must be a private folder of ours, as the
  // runtime folder is; a link or someone else's is refused like an unknown
  // one. A missing one is created private on the first write.
  std::error_code ec;
  if (!f.config.empty() && fs::symlink_status(f.config, ec).type() != fs::file_type::not_found &&
      !core::folders::make_private(f.config))
    f.config.clear();
  if (auto d = paths.local_data_dir()) f.data = *d;
  if (auto r = paths.runtime_dir()) f.runtime = *r;
  return f;
}

void migrate_old_settings(const Folders& folders) {
  const fs::path& config = folders.config;
  if (config.empty() || !config.has_parent_path() || config.parent_path() == config) return;
  const fs::path old = config.parent_path() / std::string(kOldIdentifier);
  std::error_code ec;
  if (fs::symlink_status(config, ec).type() != fs::file_type::not_found) return;
  if (!fs::is_directory(old, ec)) return;
  if (!core::folders::make_private(config)) return;
  for (const char* name : {"settings.json", "diccionario.json", "plantillas.json"}) {
    if (!fs::is_regular_file(old / name, ec)) continue;
    fs::copy_file(old / name, config / name, fs::copy_options::overwrite_existing, ec);
  }
}

}  // namespace zentar::desktop
