#pragma once
// Replacing a whole file atomically.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zentar::base {

// Writes `content` to a temporary file in the same folder, flushes it to the
// disk and renames it over `path`; parent folders are created. Any failure is
// returned (a short English reason) and leaves no temporary file and no open
// descriptor behind.
//
// Readers see either the old file or the new one, never a mixture. After a
// power loss the file holds the old or the new content in full, provided the
// disk honours fsync; a rename that had not yet reached the disk may be lost,
// so the old content may come back.
// Safe to call from any thread; two writers of one path race, and one wins.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view content);

}  // namespace zentar::base
