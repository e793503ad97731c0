#include "zentar/text/tokens.hpp"

#include "zentar/base/unicode.hpp"
#include "zentar/base/utf8.hpp"

namespace zentar::text::tokens {

namespace unicode = base::unicode;
namespace utf8 = base::utf8;

std::optional<std::string> Tok::lower() const {
  if (kind != Kind::Word) return std::nullopt;
  return unicode::to_lower(text);
}

namespace {

bool is_opener(char32_t c) { return c == U'¡' || c == U'«' || c == U'¿' || c == U'“' || c == U'(' || c == U'"'; }

bool is_closer(char32_t c) {
  switch (c) {
    case U'!': case U')': case U',': case U'.': case U':': case U';': case U'?': case U'”': case U'»': case U'"':
      return true;
    default:
      return false;
  }
}

// Splits `s` at every occurrence of `sep` (a plain split: n separators give n+1 pieces).
template <class F>
void split_each(std::string_view s, std::string_view sep, F&& on_piece) {
  std::size_t start = 0;
  bool first = true;
  while (true) {
    const std::size_t at = s.find(sep, start);
    on_piece(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start), first);
    first = false;
    if (at == std::string_view::npos) break;
    start = at + sep.size();
  }
}

void push_piece(std::string_view piece, Toks& out) {
  // Leading openers, one token each.
  std::size_t pos = 0;
  while (pos < piece.size()) {
    std::size_t after = pos;
    const char32_t c = utf8::next(piece, after);
    if (!is_opener(c)) break;
    out.push_back(Tok::punct(piece.substr(pos, after - pos)));
    pos = after;
  }
  if (pos == piece.size()) return;
  std::string_view rest = piece.substr(pos);
  // Trailing closers, collected from the end and emitted in text order.
  std::size_t end = rest.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(rest[start]) & 0xC0) == 0x80) --start;
    std::size_t p = start;
    const char32_t c = utf8::next(rest, p);
    if (p != end || !is_closer(c)) break;
    end = start;
  }
  if (end > 0) out.push_back(Tok::word(rest.substr(0, end)));
  std::size_t p = end;
  while (p < rest.size()) {
    const std::size_t b = p;
    utf8::next(rest, p);
    out.push_back(Tok::punct(rest.substr(b, p - b)));
  }
}

}  // namespace

Toks tokenize(std::string_view input) {
  const std::string text = utf8::sanitize(input);
  Toks out;
  // A text of white space alone holds nothing to type, not even its line ends.
  if (unicode::trim(text).empty()) return out;
  split_each(text, "\n\n", [&](std::string_view paragraph, bool first_paragraph) {
    if (!first_paragraph) out.push_back(Tok::paragraph_break());
    split_each(paragraph, "\n", [&](std::string_view line, bool first_line) {
      if (!first_line) out.push_back(Tok::line_break());
      for (std::string_view piece : unicode::split_white(line)) push_piece(piece, out);
    });
  });
  return out;
}

std::string describe(const Tok& t) {
  switch (t.kind) {
    case Tok::Kind::Word: return "Word(\"" + t.text + "\")";
    case Tok::Kind::Punct: return "Punct(\"" + t.text + "\")";
    case Tok::Kind::ParagraphBreak: return "¶";
    case Tok::Kind::LineBreak: return "↵";
    case Tok::Kind::Verbatim: return "Verbatim(\"" + t.text + "\")";
  }
  return "?";
}

std::string describe(const Toks& ts) {
  std::string out = "[";
  for (std::size_t i = 0; i < ts.size(); ++i) {
    if (i) out += ", ";
    out += describe(ts[i]);
  }
  return out + "]";
}

}  // namespace zentar::text::tokens
