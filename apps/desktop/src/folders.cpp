#include "zentar/desktop/folders.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zentar::desktop {

namespace fs = std::filesystem;

std::optional<std::string> process_env(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

namespace {

// An absolute, non-empty value of the variable.
std::optional<fs::path> absolute_var(const EnvLookup& env, std::string_view name) {
  auto v = env(name);
  if (!v || v->empty() || (*v)[0] != '/') return std::nullopt;
  return fs::path(*v);
}

}  // namespace

Folders xdg_folders(std::string_view identifier, const EnvLookup& env) {
  Folders f;
  const auto home = absolute_var(env, "HOME");
  const std::string id(identifier);
  if (auto c = absolute_var(env, "XDG_CONFIG_HOME")) {
    f.config = *c / id;
  } else if (home) {
    f.config = *home / ".config" / id;
  }
  if (auto d = absolute_var(env, "XDG_DATA_HOME")) {
    f.data = *d / id;
  } else if (home) {
    f.data = *home / ".local" / "share" / id;
  }
  if (auto r = absolute_var(env, "XDG_RUNTIME_DIR")) {
    f.runtime = *r / id;
  } else {
    const auto tmp = absolute_var(env, "TMPDIR").value_or(fs::path("/tmp"));
    f.runtime = tmp / (id + "-" + std::to_string(::getuid()));
  }
  return f;
}

std::expected<void, std::string> ensure_private_dir(const fs::path& dir) {
  if (dir.empty()) return std::unexpected("no folder");
  std::error_code ec;
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected("cannot create " + dir.string() + ": " + std::strerror(errno));
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected("cannot inspect " + dir.string() + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(dir.string() + " is not a folder");
  if (st.st_uid != ::getuid()) return std::unexpected(dir.string() + " belongs to another user");
  if ((st.st_mode & 077) != 0) return std::unexpected(dir.string() + " is open to other users");
  return {};
}

void migrate_old_settings(const Folders& folders) {
  const fs::path& config = folders.config;
  if (config.empty() || !config.has_parent_path() || config.parent_path() == config) return;
  const fs::path old = config.parent_path() / std::string(kOldIdentifier);
  std::error_code ec;
  if (fs::symlink_status(config, ec).type() != fs::file_type::not_found) return;
  if (!fs::is_directory(old, ec)) return;
  fs::create_directories(config, ec);
  if (ec) return;
  for (const char* name : {"settings.json", "diccionario.json", "plantillas.json"}) {
    if (!fs::is_regular_file(old / name, ec)) continue;
    fs::copy_file(old / name, config / name, fs::copy_options::overwrite_existing, ec);
  }
}

}  // namespace zentar::desktop
