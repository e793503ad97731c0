#pragma once
// Reading a small file of ours whole, and replacing a whole file atomically.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zentar::base {

// The cap on the settings, session, dictionary, template and log files read
// whole: the largest real one is far below a megabyte, and the cap keeps a
// huge (or sparse) file from costing gigabytes of memory at every read.
inline constexpr std::size_t kMaxSmallFile = std::size_t{16} << 20;  // 16 MiB

enum class ReadFailure {
  Missing,   // no entry under that name
  Unusable,  // a link, a FIFO, a device, a folder, too large, or unreadable
};
struct ReadError {
  ReadFailure kind;
  std::string reason;  // short English text
};

// The whole content of `path`, which must be a regular file of at most
// `max_bytes` bytes. A link in the last component is not followed and a FIFO
// or device is never waited on (opened without blocking, then checked), so a
// hostile or mistaken entry never hangs the reader nor fills its memory.
std::expected<std::string, ReadError> read_small_file(const std::filesystem::path& path,
                                                       std::size_t max_bytes = kMaxSmallFile);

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
