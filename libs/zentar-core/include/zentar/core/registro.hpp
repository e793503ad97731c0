#pragma once
// The session log: one line per dictation in "registro.txt" in the
// configuration folder, keeping the last 200 lines.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zentar::framework {
class App;
}

namespace zentar::core::registro {

inline constexpr std::string_view FILE_NAME = "registro.txt";
inline constexpr std::size_t KEPT_LINES = 200;

struct Session {
  std::vector<std::string> events;  // each name once, in the order first noted
  std::string detail;               // free text, empty unless set
  std::vector<std::pair<std::string, std::uint64_t>> timings;  // whole milliseconds; names may repeat
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::uint64_t blocks = 0;
  std::uint64_t voiced_blocks = 0;
  std::uint64_t max_pending_words = 0;
  float peak = 0.0f;

  // Notes an event unless the same name is noted already.
  void event(std::string_view name);

  // The line after its time stamp, with the milliseconds up to `now`.
  std::string line(std::size_t chars_typed, std::chrono::steady_clock::time_point now) const;

  // Writes the record's line into the application's configuration folder.
  // Never fails: without a folder, or when writing fails, the line is lost.
  static void finish(Session session, const framework::App& app, std::size_t chars_typed);
};

// Appends "<unix seconds> <line>" to `dir`/registro.txt, keeping the last 200
// lines; an unreadable, non-UTF-8 or unusable file (a link, a FIFO, over
// 16 MiB) starts afresh. Rewritten atomically, only into a private folder of
// ours (folders::make_private); failures are silent.
void append_line(const std::filesystem::path& dir, std::string_view line, std::int64_t unix_seconds);

}  // namespace zentar::core::registro
