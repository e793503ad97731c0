#pragma once
// Reading and replacing the small JSON files of the settings and profiles.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zentar::desktop::files {

// The whole file; none when it is missing, cannot be read, or is unusable: a
// link, a FIFO or device (never waited on), or over base::kMaxSmallFile.
std::optional<std::string> read(const std::filesystem::path& path);

// Keeps the file's bytes under a free name ending in ".danado" beside it.
void keep_damaged(const std::filesystem::path& path);

// Before an unusable file is replaced, it is kept beside the new one under a
// free name ending in ".danado", so one bad byte never costs the user a
// dictionary or a pending withdrawal. `usable` judges the current bytes; a
// file that exists but cannot be read at all is kept too.
template <class Usable>
void keep_if_damaged(const std::filesystem::path& path, Usable usable) {
  std::error_code ec;
  if (std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::not_found) return;
  auto text = read(path);
  if (text && usable(*text)) return;
  keep_damaged(path);
}

// Atomic replacement (temporary file, fsync, rename), parents created.
std::expected<void, std::string> replace(const std::filesystem::path& path, std::string_view text);

}  // namespace zentar::desktop::files
