#include "zentar/core/folders.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "zentar/framework/paths.hpp"

namespace zentar::core::folders {

namespace fs = std::filesystem;

namespace {

// One level: created 0700, or an existing folder of ours narrowed to 0700,
// then the runtime folder's own check.
std::expected<void, std::string> one_level(const fs::path& dir) {
  struct stat st{};
  if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) != 0) {
    // Folders written by earlier versions were 0755; they stay usable.
    (void)::chmod(dir.c_str(), 0700);
  }
  return framework::ensure_private_dir(dir);
}

}  // namespace

std::expected<void, std::string> make_private(const fs::path& root, const fs::path& below) {
  if (root.empty()) return std::unexpected(std::string("no folder"));
  if (below.has_root_path()) return std::unexpected("not below " + root.string() + ": " + below.string());
  std::error_code ec;
  if (root.has_parent_path()) fs::create_directories(root.parent_path(), ec);
  if (ec) return std::unexpected("cannot create " + root.parent_path().string() + ": " + ec.message());
  if (auto ok = one_level(root); !ok) return ok;
  fs::path dir = root;
  for (const auto& part : below) {
    if (part.empty() || part == "." || part == "..") return std::unexpected("bad folder name in " + below.string());
    dir /= part;
    if (auto ok = one_level(dir); !ok) return ok;
  }
  return {};
}

}  // namespace zentar::core::folders
