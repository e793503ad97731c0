/*
 * Finds per-application folders and programs from environment variables, with fallbacks to the
 * home folder and /tmp. Every lookup goes through an EnvLookup, so a caller can supply variables
 * other than the process's own. Paths::base serves the config and data folders. runtime_dir also
 * creates its folder and checks it through ensure_private_dir, which rejects folders that other
 * users could reach.
 */
#include "zentar/framework/paths.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zentar::framework {

EnvLookup process_env() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* v = std::getenv(std::string(name).c_str());
    // An empty variable counts as unset, so PATH="" behaves like no PATH.
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
  };
}

std::optional<std::filesystem::path> find_program(std::string_view name, const EnvLookup& env) {
  const auto path = env("PATH");
  // Only bare names are searched; a name holding '/' is refused rather than resolved.
  if (!path || name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  std::string_view rest = *path;
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::filesystem::path dir(rest.substr(0, colon));
    // rest is advanced before any continue, so a skipped entry cannot loop forever; an empty
    // entry, as in "a::b", is relative and skipped.
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    // A relative entry would make the working folder decide what runs.
    if (!dir.is_absolute()) continue;
    const auto candidate = dir / name;
    std::error_code ec;
    // The first regular, executable file in PATH order is returned.
    if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

Paths::Paths(std::string identifier, EnvLookup env) : identifier_(std::move(identifier)), env_(std::move(env)) {}

namespace {
bool valid_identifier(const std::string& id) {
  // Rejects identifiers that would name the parent folder itself or climb out of it once joined.
  return !id.empty() && id.find('/') == std::string::npos && id != "." && id != "..";
}
}  // namespace

std::expected<std::filesystem::path, std::string> Paths::base(std::string_view var, std::string_view fallback) const {
  if (!valid_identifier(identifier_)) return std::unexpected("invalid application identifier");
  // The variable is used only when absolute, e.g. XDG_CONFIG_HOME=/cfg and identifier "app" give
  // /cfg/app; a relative value falls back to the home folder.
  if (auto v = env_(var); v && std::filesystem::path(*v).is_absolute()) return std::filesystem::path(*v) / identifier_;
  std::optional<std::string> home = env_("HOME");
  if (!home) {
    // With HOME unset, the password database entry for the current user supplies the home folder.
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) home = pw->pw_dir;
  }
  if (!home || !std::filesystem::path(*home).is_absolute()) return std::unexpected("home folder unknown");
  // e.g. HOME=/home/u with fallback ".config" gives /home/u/.config/app.
  return std::filesystem::path(*home) / fallback / identifier_;
}

std::expected<std::filesystem::path, std::string> Paths::config_dir() const {
  return base("XDG_CONFIG_HOME", ".config");
}

std::expected<std::filesystem::path, std::string> Paths::local_data_dir() const {
  return base("XDG_DATA_HOME", ".local/share");
}

std::expected<std::filesystem::path, std::string> Paths::runtime_dir() const {
  if (!valid_identifier(identifier_)) return std::unexpected("invalid application identifier");
  std::filesystem::path dir;
  if (auto v = env_("XDG_RUNTIME_DIR"); v && std::filesystem::path(*v).is_absolute()) {
    dir = std::filesystem::path(*v) / identifier_;
  } else {
    std::filesystem::path tmp = "/tmp";
    if (auto t = env_("TMPDIR"); t && std::filesystem::path(*t).is_absolute()) tmp = *t;
    // The uid suffix keeps users apart in a shared temp folder, e.g. /tmp/app-1000.
    dir = tmp / (identifier_ + "-" + std::to_string(::getuid()));
  }
  if (auto ok = ensure_private_dir(dir); !ok) return std::unexpected(ok.error());
  return dir;
}

std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir) {
  // An existing entry is accepted here and then checked below; mode 0700 applies only to a folder
  // created now.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected("cannot create " + dir.string() + ": " + std::strerror(errno));
  struct stat st{};
  // lstat does not follow links, so a symlink fails the folder test below.
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected("cannot inspect " + dir.string() + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(dir.string() + " is not a folder");
  if (st.st_uid != ::getuid()) return std::unexpected(dir.string() + " belongs to another user");
  // Any group or other permission bit is refused; the mode is not changed.
  if ((st.st_mode & 077) != 0) return std::unexpected(dir.string() + " is open to other users");
  return {};
}

}  // namespace zentar::framework
