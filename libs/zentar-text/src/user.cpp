#include "zentar/text/user.hpp"

#include <unordered_set>

#include "zentar/base/unicode.hpp"
#include "zentar/base/utf8.hpp"

namespace zentar::text::user {

namespace unicode = base::unicode;
namespace utf8 = base::utf8;

std::string clean(std::string_view s) {
  std::string out;
  std::size_t chars = 0;
  for (std::string_view piece : unicode::split_white(s)) {
    if (chars >= MAX_FIELD_CHARS) break;
    if (!out.empty()) {
      out += ' ';
      ++chars;
    }
    std::size_t pos = 0;
    while (pos < piece.size() && chars < MAX_FIELD_CHARS) {
      const std::size_t b = pos;
      utf8::next(piece, pos);
      out.append(piece, b, pos - b);
      ++chars;
    }
  }
  // A cut right after a separating blank would leave it trailing.
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::vector<UserEntry> normalize(std::span<const UserEntry> entries) {
  std::vector<UserEntry> out;
  std::unordered_set<std::string> seen;
  for (const UserEntry& e : entries) {
    if (out.size() >= MAX_ENTRIES) break;
    UserEntry c{.spoken = {}, .written = clean(e.written)};
    c.spoken = clean(e.spoken);
    if (c.written.empty()) continue;
    if (!seen.insert(unicode::to_lower(c.spoken.empty() ? c.written : c.spoken)).second) continue;
    out.push_back(std::move(c));
  }
  return out;
}

std::string to_tsv(std::span<const UserEntry> entries) {
  std::string out;
  for (const auto& e : entries) {
    out += e.spoken.empty() ? e.written : e.spoken;
    out += '\t';
    out += e.written;
    out += '\n';
  }
  return out;
}

std::string to_text(std::span<const UserEntry> entries) {
  std::string out(TEXT_HEADER);
  out += '\n';
  for (const auto& e : entries) {
    if (!e.spoken.empty()) {
      out += e.spoken;
      out += '\t';
    }
    out += e.written;
    out += '\n';
  }
  return out;
}

std::vector<UserEntry> from_text(std::string_view text) {
  std::vector<UserEntry> entries;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    constexpr std::string_view BOM = "\xEF\xBB\xBF";
    while (line.starts_with(BOM)) line.remove_prefix(BOM.size());
    line = unicode::trim(line);
    if (line.empty() || line.front() == '#') continue;
    std::size_t cut = line.find('\t');
    if (cut == std::string_view::npos) cut = line.find(';');
    if (cut == std::string_view::npos) {
      entries.push_back({.spoken = {}, .written = std::string(line)});
    } else {
      entries.push_back({.spoken = std::string(line.substr(0, cut)), .written = std::string(line.substr(cut + 1))});
    }
  }
  return normalize(entries);
}

}  // namespace zentar::text::user
