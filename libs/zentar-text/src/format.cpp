#include "zentar/text/format.hpp"

#include "zentar/base/unicode.hpp"
#include "zentar/base/utf8.hpp"

namespace zentar::text::format {

namespace {

using Kind = Tok::Kind;

// A one-character mark: a Punct whose text is exactly one ASCII character.
char mark(const Tok& t) {
  if (t.kind == Kind::Punct && t.text.size() == 1 && static_cast<unsigned char>(t.text[0]) < 0x80) return t.text[0];
  return '\0';
}

bool one_of(char c, std::string_view set) { return c != '\0' && set.find(c) != std::string_view::npos; }

bool verbatim_ends_sentence(const Tok& t) {
  if (t.kind != Kind::Verbatim) return false;
  std::string_view s = t.text;
  while (!s.empty()) {
    const char32_t c = base::utf8::last(s);
    if (!base::unicode::is_white_space(c)) break;
    s.remove_suffix(base::utf8::encode(c).size());
  }
  return !s.empty() && one_of(s.back(), ":;!.?");
}

Toks clean_up(Toks tokens) {
  Toks kept;
  kept.reserve(tokens.size());
  for (auto& t : tokens) {
    const char m = mark(t);
    if (one_of(m, ",.;:") && !kept.empty() && verbatim_ends_sentence(kept.back())) continue;
    if (kept.empty()) {
      if (one_of(m, ",.;")) continue;
      kept.push_back(std::move(t));
      continue;
    }
    const Tok& last = kept.back();
    if (t.kind == Kind::ParagraphBreak && last.kind == Kind::ParagraphBreak) continue;
    if (m != '\0' && last.is_break()) {
      if (one_of(m, ",.;")) continue;
      kept.push_back(std::move(t));
      continue;
    }
    if (m != '\0' && last.kind == Kind::Punct) {
      const char lm = mark(last);
      if (last.text == t.text && one_of(m, ",.:;")) continue;
      if (lm == ',' && one_of(m, "!.:;?")) {
        kept.pop_back();
        kept.push_back(std::move(t));
        continue;
      }
      if (m == ',' && one_of(lm, "!.:;?")) continue;
      // "dos puntos punto y aparte" closes a heading with ":", not ":.".
      if (m == '.' && one_of(lm, "!:;?")) continue;
    }
    kept.push_back(std::move(t));
  }
  return kept;
}

Toks paragraph_periods(Toks tokens) {
  Toks out;
  out.reserve(tokens.size() + 4);
  for (auto& t : tokens) {
    if (t.kind == Kind::ParagraphBreak && !out.empty()) {
      if (mark(out.back()) == ',') out.pop_back();
      if (!out.empty()) {
        const Tok& last = out.back();
        const bool closed = last.is_break() || last.kind == Kind::Verbatim || one_of(mark(last), "!.:;?");
        if (!closed) out.push_back(Tok::punct("."));
      }
    }
    out.push_back(std::move(t));
  }
  return out;
}

bool no_space_before(std::string_view p) {
  return p == "!" || p == ")" || p == "," || p == "." || p == ":" || p == ";" || p == "?" || p == "»" || p == "”";
}

bool no_space_after(std::string_view p) { return p == "(" || p == "¿" || p == "¡" || p == "«" || p == "“"; }

std::string write(const Toks& tokens) {
  std::string out;
  bool no_space = true;
  bool capital = true;
  for (const auto& t : tokens) {
    switch (t.kind) {
      case Kind::Word:
      case Kind::Verbatim:
        if (!no_space) out += ' ';
        out += capital && !t.keep_case ? capitalize(t.text) : t.text;
        if (t.kind == Kind::Word) {
          no_space = false;
          capital = false;
        } else {
          const char32_t last = base::utf8::last(t.text);
          no_space = !t.text.empty() && last == U'\n';
          capital = !t.text.empty() && (last == U'.' || last == U'?' || last == U'!' || last == U'\n');
        }
        break;
      case Kind::Punct:
        if (!no_space && !no_space_before(t.text)) out += ' ';
        out += t.text;
        no_space = no_space_after(t.text);
        if (one_of(mark(t), ".!?")) capital = true;
        break;
      case Kind::ParagraphBreak:
        out += "\n\n";
        no_space = true;
        capital = true;
        break;
      case Kind::LineBreak:
        out += "\n";
        no_space = true;
        capital = true;
        break;
    }
  }
  return out;
}

}  // namespace

std::string render(Toks tokens) { return write(paragraph_periods(clean_up(std::move(tokens)))); }

std::string capitalize(std::string_view s) {
  if (s.empty()) return {};
  const auto [first, rest] = base::utf8::split_first(s);
  std::string out = base::unicode::upper(first);
  out.append(rest);
  return out;
}

}  // namespace zentar::text::format
