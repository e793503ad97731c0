#pragma once
// The token every correction stage works on, and the splitting of a text into tokens.
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace zentar::text::tokens {

struct Tok {
  enum class Kind : std::uint8_t { Word, Punct, ParagraphBreak, LineBreak, Verbatim };

  Kind kind = Kind::Word;
  std::string text;  // empty for the two breaks
  // A verbatim text written exactly as it stands, never capitalised (an
  // assembled e-mail address: "juan.perez@..." is not "Juan.perez@...").
  bool keep_case = false;

  static Tok word(std::string_view t) { return {Kind::Word, std::string(t)}; }
  static Tok punct(std::string_view t) { return {Kind::Punct, std::string(t)}; }
  static Tok paragraph_break() { return {Kind::ParagraphBreak, {}}; }
  static Tok line_break() { return {Kind::LineBreak, {}}; }
  static Tok verbatim(std::string_view t) { return {Kind::Verbatim, std::string(t)}; }
  static Tok address(std::string_view t) { return {Kind::Verbatim, std::string(t), true}; }

  bool is_word() const { return kind == Kind::Word; }
  bool is_punct() const { return kind == Kind::Punct; }
  bool is_punct(std::string_view p) const { return kind == Kind::Punct && text == p; }
  bool is_break() const { return kind == Kind::ParagraphBreak || kind == Kind::LineBreak; }
  bool is_verbatim() const { return kind == Kind::Verbatim; }

  // The lower-cased text of a word; nothing for every other kind.
  std::optional<std::string> lower() const;

  bool operator==(const Tok&) const = default;
};

using Toks = std::vector<Tok>;

Toks tokenize(std::string_view text);

// For test failure messages: Word("x"), Punct("."), ¶, ↵, Verbatim("...").
std::string describe(const Tok& t);
std::string describe(const Toks& ts);
inline void PrintTo(const Tok& t, std::ostream* os) { *os << describe(t); }

}  // namespace zentar::text::tokens

namespace zentar::text {
using tokens::Tok;
using tokens::Toks;
}  // namespace zentar::text
