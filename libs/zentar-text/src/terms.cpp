#include "zentar/text/terms.hpp"

#include <algorithm>
#include <array>

#include "zentar/base/unicode.hpp"
#include "zentar/base/utf8.hpp"
#include "zentar/text/spell.hpp"

namespace zentar::text {

namespace uni = base::unicode;
namespace utf8 = base::utf8;

std::string_view to_string(TermKind kind) {
  switch (kind) {
    case TermKind::medicamento: return "medicamento";
    case TermKind::enfermedad: return "enfermedad";
    case TermKind::anatomia: return "anatomia";
    case TermKind::examen: return "examen";
    case TermKind::procedimiento: return "procedimiento";
  }
  return "medicamento";
}

namespace terms {

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = uni::trim(line);
    if (!line.empty() && line.front() != '#') out.push_back(line);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return out;
}

std::string norm(std::string_view word) {
  // Most words are plain ASCII, where lower-casing needs no tables.
  if (std::ranges::all_of(word, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(word);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  return spell::strip_accents(uni::to_lower(word));
}

std::vector<std::string> gender_number(std::string_view word) {
  const auto four = [](std::string_view stem) {
    const std::string s(stem);
    return std::vector<std::string>{s + "o", s + "a", s + "os", s + "as"};
  };
  if (word.size() > 1 && (word.ends_with("os") || word.ends_with("as"))) return four(word.substr(0, word.size() - 2));
  if (word.ends_with('o') || word.ends_with('a')) return four(word.substr(0, word.size() - 1));
  if (word.ends_with('l') || word.ends_with('r')) return {std::string(word) + "es"};
  return {};
}

bool is_roman(std::string_view word) {
  static constexpr std::array<std::string_view, 12> NUMERALS = {"I",   "II", "III", "IV", "V",  "VI",
                                                                 "VII", "VIII", "IX", "X",  "XI", "XII"};
  return std::ranges::find(NUMERALS, word) != NUMERALS.end();
}

namespace {

// Most dictated characters are ASCII, which needs no property tables.
bool word_char(char32_t c) {
  if (c < 0x80) return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
  return uni::is_alphanumeric(c);
}

}  // namespace

std::vector<TextWord> words(std::string_view text) {
  std::vector<TextWord> out;
  std::size_t chars = 0;
  std::size_t pos = 0;
  bool open = false;
  const auto close = [&](std::size_t byte_end) {
    if (!open) return;
    TextWord& w = out.back();
    w.end = chars;
    w.byte_end = byte_end;
    w.raw.assign(text.substr(w.byte_start, byte_end - w.byte_start));
    w.norm = norm(w.raw);
    open = false;
  };
  while (pos < text.size()) {
    const std::size_t begin = pos;
    const char32_t c = utf8::next(text, pos);
    if (word_char(c)) {
      if (!open) {
        TextWord& w = out.emplace_back();
        w.start = chars;
        w.byte_start = begin;
        open = true;
      }
    } else if (c != U'-' || !open) {
      // An invalid byte reads as U+FFFD, which is no letter: it ends the word
      // like any other separator, so a word never holds a broken sequence.
      close(begin);
    }
    ++chars;
  }
  close(text.size());
  return out;
}

}  // namespace terms
}  // namespace zentar::text
