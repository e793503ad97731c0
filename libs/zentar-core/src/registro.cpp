#include "zentar/core/registro.hpp"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "zentar/base/file.hpp"
#include "zentar/base/utf8.hpp"
#include "zentar/core/folders.hpp"
#include "zentar/framework/app.hpp"

namespace zentar::core::registro {

namespace fs = std::filesystem;

void Session::event(std::string_view name) {
  if (std::ranges::find(events, name) == events.end()) events.emplace_back(name);
}

std::string Session::line(std::size_t chars_typed, std::chrono::steady_clock::time_point now) const {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count();
  char peak_text[64];
  std::snprintf(peak_text, sizeof peak_text, "%.4f", static_cast<double>(peak));
  std::string out = "dictado: " + std::to_string(std::max<std::int64_t>(elapsed, 0)) + " ms, bloques de audio " +
                    std::to_string(blocks) + ", con voz " + std::to_string(voiced_blocks) + ", nivel máximo " +
                    peak_text + ", palabras pendientes máx " + std::to_string(max_pending_words) +
                    ", caracteres escritos " + std::to_string(chars_typed);
  if (!events.empty()) {
    out += ", eventos: ";
    for (std::size_t i = 0; i < events.size(); ++i) out += (i ? ", " : "") + events[i];
  }
  for (const auto& [name, ms] : timings) out += ", " + name + " " + std::to_string(ms) + " ms";
  if (!detail.empty()) out += " (" + detail + ")";
  return out;
}

namespace {

std::vector<std::string> read_lines(const fs::path& file) {
  // A link, a FIFO or an oversized file reads as unusable: the log starts afresh.
  const auto read = base::read_small_file(file);
  if (!read) return {};
  const std::string& text = *read;
  if (!base::utf8::valid(text)) return {};
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = nl + 1;
  }
  return lines;
}

}  // namespace

void append_line(const fs::path& dir, std::string_view line, std::int64_t unix_seconds) {
  // Only a private folder of ours, never one reached through a link.
  if (!folders::make_private(dir)) return;
  const fs::path file = dir / FILE_NAME;
  std::vector<std::string> lines = read_lines(file);
  lines.push_back(std::to_string(unix_seconds) + " " + std::string(line));
  const std::size_t from = lines.size() > KEPT_LINES ? lines.size() - KEPT_LINES : 0;
  std::string content;
  for (std::size_t i = from; i < lines.size(); ++i) content += lines[i] + "\n";
  (void)base::write_file_atomic(file, content);
}

void Session::finish(Session session, const framework::App& app, std::size_t chars_typed) {
  const std::string text = session.line(chars_typed, std::chrono::steady_clock::now());
  const auto dir = app.paths().config_dir();
  if (!dir) return;
  const auto since_epoch = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch()).count();
  append_line(*dir, text, std::max<std::int64_t>(since_epoch, 0));
}

}  // namespace zentar::core::registro
