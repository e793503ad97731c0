#include <algorithm>
#include <vector>

#include "zentar/base/unicode.hpp"
#include "zentar/base/utf8.hpp"
#include "zentar/text/spell.hpp"

namespace zentar::text::spell {

namespace utf8 = base::utf8;

namespace {
char32_t fold(char32_t c) {
  switch (c) {
    case U'á': case U'à': case U'ä': return U'a';
    case U'é': case U'è': case U'ë': return U'e';
    case U'í': case U'ì': case U'ï': return U'i';
    case U'ó': case U'ò': case U'ö': return U'o';
    case U'ú': case U'ù': case U'ü': return U'u';
    case U'Á': return U'A';
    case U'É': return U'E';
    case U'Í': return U'I';
    case U'Ó': return U'O';
    case U'Ú': case U'Ü': return U'U';
    default: return c;
  }
}
}  // namespace

std::string strip_accents(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  utf8::for_each(text, [&](char32_t c, std::size_t b, std::size_t e) {
    const char32_t f = fold(c);
    if (f == c) {
      out.append(text, b, e - b);
    } else {
      out.push_back(static_cast<char>(f));
    }
  });
  return out;
}

std::string sound_key(std::string_view word) {
  const std::u32string s = utf8::decode(strip_accents(base::unicode::to_lower(word)));
  std::u32string key;
  const auto emit = [&](char32_t c) {
    if (key.empty() || key.back() != c) key.push_back(c);
  };
  std::size_t i = 0;
  while (i < s.size()) {
    const char32_t c = s[i];
    const char32_t n = i + 1 < s.size() ? s[i + 1] : U'\0';
    std::size_t step = 1;
    switch (c) {
      case U'c':
        if (n == U'h') {
          emit(U'C');
          step = 2;
        } else {
          emit(n == U'e' || n == U'i' ? U's' : U'k');
        }
        break;
      case U'k': emit(U'k'); break;
      case U'q':
        emit(U'k');
        if (n == U'u') step = 2;
        break;
      case U'g': {
        const char32_t after = i + 2 < s.size() ? s[i + 2] : U'\0';
        if (n == U'u' && (after == U'e' || after == U'i')) {
          emit(U'g');
          step = 2;
        } else {
          emit(n == U'e' || n == U'i' ? U'j' : U'g');
        }
        break;
      }
      case U'h': break;
      case U'l':
        if (n == U'l') {
          emit(U'y');
          step = 2;
        } else {
          emit(U'l');
        }
        break;
      case U'v': case U'w': emit(U'b'); break;
      case U'y': emit(i + 1 == s.size() ? U'i' : U'y'); break;
      case U'z': emit(U's'); break;
      default: emit(c); break;
    }
    i += step;
  }
  return utf8::encode(key);
}

std::size_t levenshtein(std::string_view a, std::string_view b) {
  std::vector<std::size_t> prev(b.size() + 1);
  std::vector<std::size_t> cur(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (std::size_t i = 0; i < a.size(); ++i) {
    cur[0] = i + 1;
    for (std::size_t j = 0; j < b.size(); ++j) {
      const std::size_t sub = prev[j] + (a[i] == b[j] ? 0 : 1);
      cur[j + 1] = std::min({cur[j] + 1, prev[j + 1] + 1, sub});
    }
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

}  // namespace zentar::text::spell
