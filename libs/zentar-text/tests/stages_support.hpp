#pragma once
// A compact view of a token list for the stage tests: words as they stand,
// marks in <>, verbatim texts in {} ({{}} when written without a capital),
// breaks as ¶ and ↵, separated by single blanks.
#include <string>

#include "zentar/text/tokens.hpp"

namespace zentar::text::fixtures {

inline std::string seq(const Toks& tokens) {
  std::string out;
  for (const auto& t : tokens) {
    if (!out.empty()) out += ' ';
    switch (t.kind) {
      case Tok::Kind::Word: out += t.text; break;
      case Tok::Kind::Punct: out += "<" + t.text + ">"; break;
      case Tok::Kind::ParagraphBreak: out += "¶"; break;
      case Tok::Kind::LineBreak: out += "↵"; break;
      case Tok::Kind::Verbatim: out += t.keep_case ? "{{" + t.text + "}}" : "{" + t.text + "}"; break;
    }
  }
  return out;
}

}  // namespace zentar::text::fixtures
