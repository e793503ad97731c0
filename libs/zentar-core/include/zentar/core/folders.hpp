#pragma once
// The application's own folders (configuration, accounts): private to the
// user, as the runtime folder is.
#include <expected>
#include <filesystem>
#include <string>

namespace zentar::core::folders {

// Makes `root` and each level of `root`/`below` a private folder: missing
// ones are created mode 0700 (the parents of `root` in the ordinary way);
// existing ones must be real folders (not links) owned by this user, and are
// narrowed to 0700 when an older version left them open to others. Anything
// else is refused (a short English reason) and nothing below it is created.
std::expected<void, std::string> make_private(const std::filesystem::path& root,
                                              const std::filesystem::path& below = {});

}  // namespace zentar::core::folders
