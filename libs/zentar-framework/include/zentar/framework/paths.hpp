#pragma once
// The application's folders: configuration and local data under the XDG base
// folders, and a runtime folder only the user can enter.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zentar::framework {

// Reads an environment variable; nothing when unset or empty.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;
EnvLookup process_env();

// The first executable file named `name` in the folders of PATH (absolute
// folders only); nothing when there is none.
std::optional<std::filesystem::path> find_program(std::string_view name, const EnvLookup& env);

class Paths {
 public:
  explicit Paths(std::string identifier, EnvLookup env = process_env());

  // $XDG_CONFIG_HOME/<id>, else ~/.config/<id>. Not created.
  std::expected<std::filesystem::path, std::string> config_dir() const;
  // $XDG_DATA_HOME/<id>, else ~/.local/share/<id>. Not created.
  std::expected<std::filesystem::path, std::string> local_data_dir() const;
  // $XDG_RUNTIME_DIR/<id>, else <tmp>/<id>-<uid>; created mode 0700 and
  // refused unless it is a real folder owned by us with no access for others.
  std::expected<std::filesystem::path, std::string> runtime_dir() const;

 private:
  std::expected<std::filesystem::path, std::string> base(std::string_view var, std::string_view fallback) const;
  std::string identifier_;
  EnvLookup env_;
};

// Creates `dir` (one level, parents must exist) with mode 0700, or accepts an
// existing one that is a folder (not a link) owned by this user with no
// access for group or others.
std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir);

}  // namespace zentar::framework
