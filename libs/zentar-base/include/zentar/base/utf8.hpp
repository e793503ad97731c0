#pragma once
// UTF-8 by Unicode scalar values. Every function accepts arbitrary bytes:
// an invalid sequence reads as U+FFFD, one replacement per maximal bad run of
// the sequence (as WHATWG's decoder does), and is never passed on.
#include <cstddef>
#include <string>
#include <string_view>

namespace zentar::base::utf8 {

inline constexpr char32_t REPLACEMENT = U'\uFFFD';

// Reads the scalar value that starts at byte `pos` and advances `pos` past it.
// Requires pos < s.size().
char32_t next(std::string_view s, std::size_t& pos);

// The text with every invalid sequence replaced by U+FFFD.
std::string sanitize(std::string_view s);
bool valid(std::string_view s);

std::u32string decode(std::string_view s);
std::string encode(std::u32string_view s);
void append(std::string& out, char32_t c);
std::string encode(char32_t c);

// Number of scalar values.
std::size_t count(std::string_view s);

// Calls f(char32_t cp, std::size_t byte_begin, std::size_t byte_end) per scalar value.
template <class F>
void for_each(std::string_view s, F&& f) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t begin = pos;
    const char32_t c = next(s, pos);
    f(c, begin, pos);
  }
}

// The first scalar value and the rest; an empty text gives U'\0' and "".
std::pair<char32_t, std::string_view> split_first(std::string_view s);
// The last scalar value of a text (U'\0' when empty).
char32_t last(std::string_view s);

}  // namespace zentar::base::utf8
