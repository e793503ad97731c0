#include "files.hpp"

#include "zentar/base/file.hpp"

namespace zentar::desktop::files {

namespace fs = std::filesystem;

std::optional<std::string> read(const fs::path& path) {
  auto text = base::read_small_file(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

void keep_damaged(const fs::path& path) {
  std::error_code ec;
  fs::path kept = path;
  kept += ".danado";
  for (int i = 1; fs::symlink_status(kept, ec).type() != fs::file_type::not_found && i < 1000; ++i) {
    kept = path;
    kept += "." + std::to_string(i) + ".danado";
  }
  // A second name for the same bytes: the atomic replacement that follows
  // leaves them under the kept name only.
  fs::create_hard_link(path, kept, ec);
  if (ec) fs::copy_file(path, kept, fs::copy_options::skip_existing, ec);
}

std::expected<void, std::string> replace(const fs::path& path, std::string_view text) {
  return base::write_file_atomic(path, text);
}

}  // namespace zentar::desktop::files
