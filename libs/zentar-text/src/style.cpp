#include "zentar/text/style.hpp"

#include <algorithm>

#include "zentar/base/unicode.hpp"
#include "zentar/text/format.hpp"

namespace zentar::text::style {

namespace {

bool starts_with_digit(const Tok& t) { return t.is_word() && !t.text.empty() && t.text[0] >= '0' && t.text[0] <= '9'; }

bool heading_position(const Toks& tokens, std::size_t i) {
  const bool line_start = i == 0 || tokens[i - 1].is_break();
  const bool closed = i + 1 < tokens.size() &&
                      (tokens[i + 1].is_punct(",") || tokens[i + 1].is_punct(".") || tokens[i + 1].is_punct(":"));
  return line_start && closed;
}

}  // namespace

Toks apply(Toks tokens) {
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (!tokens[i].is_word()) continue;
    const std::string w = base::unicode::to_lower(tokens[i].text);
    if (std::ranges::find(NORM_WORDS, w) != NORM_WORDS.end()) {
      if (i + 1 < tokens.size() && starts_with_digit(tokens[i + 1])) tokens[i].text = format::capitalize(w);
      continue;
    }
    if (std::ranges::find(HEADING_WORDS, w) != HEADING_WORDS.end() && heading_position(tokens, i)) {
      tokens[i].text = base::unicode::to_upper(w);
    }
  }
  return tokens;
}

}  // namespace zentar::text::style
