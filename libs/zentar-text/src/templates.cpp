#include "zentar/text/templates.hpp"

#include <algorithm>
#include <set>

#include "zentar/base/unicode.hpp"
#include "zentar/base/utf8.hpp"
#include "zentar/text/spell.hpp"

namespace zentar::text::templates {

namespace unicode = base::unicode;
namespace utf8 = base::utf8;

namespace {

constexpr std::string_view COMMAND = "plantilla";

// The first `n` characters of a text.
std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n && pos < s.size(); ++i) utf8::next(s, pos);
  return s.substr(0, pos);
}

std::string join_white(std::string_view s) {
  std::string out;
  for (std::string_view piece : unicode::split_white(s)) {
    if (!out.empty()) out += ' ';
    out += piece;
  }
  return out;
}

bool starts_with(std::span<const std::string> words, const std::vector<std::string>& key) {
  return key.size() <= words.size() && std::equal(key.begin(), key.end(), words.begin());
}

}  // namespace

std::string norm(std::string_view word) {
  const std::string folded = spell::strip_accents(unicode::to_lower(word));
  std::string out;
  utf8::for_each(folded, [&](char32_t c, std::size_t b, std::size_t e) {
    if (unicode::is_alphanumeric(c)) out.append(folded, b, e - b);
  });
  return out;
}

std::vector<std::string> name_key(std::string_view name) {
  std::vector<std::string> key;
  for (std::string_view piece : unicode::split_white(name)) {
    std::string k = norm(piece);
    if (!k.empty()) key.push_back(std::move(k));
  }
  return key;
}

std::vector<Template> normalize(std::span<const Template> templates) {
  std::vector<Template> out;
  std::set<std::vector<std::string>> seen;
  for (const Template& t : templates) {
    if (out.size() >= MAX_TEMPLATES) break;
    std::string name = join_white(t.name);
    const auto words = name_key(name);
    if (!words.empty() && words.front() == COMMAND) {
      const std::size_t space = name.find(' ');
      name = space == std::string::npos ? std::string() : name.substr(space + 1);
    }
    name = std::string(first_chars(name, MAX_NAME_CHARS));

    std::string text;
    text.reserve(t.text.size());
    for (std::size_t i = 0; i < t.text.size(); ++i) {
      if (t.text[i] == '\r' && i + 1 < t.text.size() && t.text[i + 1] == '\n') continue;
      text += t.text[i];
    }
    text = std::string(first_chars(unicode::trim(text), MAX_TEXT_CHARS));

    auto key = name_key(name);
    if (key.empty() || text.empty() || !seen.insert(key).second) continue;
    out.push_back({std::move(name), std::move(text)});
  }
  return out;
}

Templates::Templates(std::vector<Template> normalized) {
  entries_.reserve(normalized.size());
  for (auto& t : normalized) {
    entries_.push_back({name_key(t.name), std::move(t.text)});
    longest_ = std::max(longest_, entries_.back().key.size());
  }
}

const Templates::Entry* Templates::longest_prefix(std::span<const std::string> words) const {
  const Entry* best = nullptr;
  for (const Entry& e : entries_) {
    if (starts_with(words, e.key) && (!best || e.key.size() > best->key.size())) best = &e;
  }
  return best;
}

Toks Templates::apply(Toks tokens) const {
  if (entries_.empty()) return tokens;
  Toks out;
  out.reserve(tokens.size());
  std::size_t p = 0;
  while (p < tokens.size()) {
    if (!tokens[p].is_word() || norm(tokens[p].text) != COMMAND) {
      out.push_back(std::move(tokens[p++]));
      continue;
    }
    // The words after "plantilla", passing over punctuation, up to a break or
    // inserted text, and no more than the longest name has: collecting to the
    // end of the text would make a text full of template words quadratic.
    std::vector<std::string> words;
    std::vector<std::size_t> positions;
    for (std::size_t i = p + 1; i < tokens.size() && words.size() < longest_; ++i) {
      if (tokens[i].is_punct()) continue;
      if (!tokens[i].is_word()) break;
      words.push_back(norm(tokens[i].text));
      positions.push_back(i);
    }
    const Entry* e = longest_prefix(words);
    if (!e) {
      out.push_back(std::move(tokens[p++]));
      continue;
    }
    out.push_back(Tok::verbatim(e->text));
    p = positions[e->key.size() - 1] + 1;
    while (p < tokens.size() && tokens[p].is_punct()) ++p;
  }
  return out;
}

std::size_t Templates::stable_limit(std::span<const std::string> words, std::size_t limit) const {
  if (entries_.empty()) return limit;
  std::vector<std::string> keys;
  keys.reserve(words.size());
  for (const auto& w : words) keys.push_back(norm(w));
  const std::size_t settled = std::min(limit, keys.size());
  std::size_t p = settled;
  for (std::size_t i = settled; i-- > 0;) {
    if (keys[i] == COMMAND) {
      p = i;
      break;
    }
  }
  if (p == settled) return limit;
  std::vector<std::string> tail;
  std::vector<std::size_t> positions;
  for (std::size_t i = p + 1; i < keys.size(); ++i) {
    if (keys[i].empty()) continue;
    tail.push_back(keys[i]);
    positions.push_back(i);
  }
  if (tail.empty()) return p;
  // A longer name may still be on its way.
  for (const Entry& e : entries_) {
    if (e.key.size() > tail.size() && std::equal(tail.begin(), tail.end(), e.key.begin())) return p;
  }
  const Entry* e = longest_prefix(tail);
  if (!e) return limit;
  return std::max(limit, positions[e->key.size() - 1] + 1);
}

}  // namespace zentar::text::templates
