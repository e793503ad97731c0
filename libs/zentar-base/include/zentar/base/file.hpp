#pragma once
// Replacing a whole file atomically.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zentar::base {

// Writes `content` to a temporary file in the same folder, flushes it to the
// disk, renames it over `path` and flushes the folder; parent folders are
// created. Any failure is returned (a short English reason) and leaves no
// temporary file and no open descriptor behind; a failure to flush the folder
// is reported although the new file is already in place.
//
// Readers see either the old file or the new one, never a mixture. Once it
// returns success, the new content survives a power loss, provided the disk
// honours fsync; before that, a power loss leaves the old content or the new
// one in full. Parent folders it created are not flushed themselves.
// Safe to call from any thread; two writers of one path race, and one wins.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view content);

}  // namespace zentar::base
