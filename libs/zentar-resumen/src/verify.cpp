#include "zentar/resumen/verify.hpp"

#include <algorithm>

#include "zentar/base/unicode.hpp"
#include "zentar/base/utf8.hpp"
#include "zentar/base/zero.hpp"
#include "zentar/resumen/summary.hpp"

namespace zentar::resumen::verify {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool separates(char32_t c) {
  switch (c) {
    case U'(': case U')': case U'[': case U']': case U'«': case U'»': case U'"': case U'“': case U'”': case U';':
      return true;
    default:
      return base::unicode::is_white_space(c);
  }
}

void add_figure(std::string_view piece, std::set<std::string>& out) {
  // Digits are ASCII, so cutting bytes at the ends never splits a character
  // that stays.
  while (!piece.empty() && !is_digit(piece.front())) piece.remove_prefix(1);
  while (!piece.empty() && !is_digit(piece.back())) piece.remove_suffix(1);
  if (piece.empty() || is_clock(piece)) return;
  std::string figure;
  std::copy_if(piece.begin(), piece.end(), std::back_inserter(figure), [](char c) { return c != '.'; });
  out.insert(std::move(figure));
}

}  // namespace

bool is_clock(std::string_view piece) {
  std::size_t groups = 0;
  std::size_t from = 0;
  for (;;) {
    const std::size_t colon = piece.find(':', from);
    const std::string_view group = piece.substr(from, colon == std::string_view::npos ? std::string_view::npos : colon - from);
    if (group.empty() || group.size() > 2 || !std::all_of(group.begin(), group.end(), is_digit)) return false;
    ++groups;
    if (colon == std::string_view::npos) break;
    from = colon + 1;
  }
  return groups == 2 || groups == 3;
}

std::set<std::string> figures(std::string_view text) {
  std::set<std::string> out;
  std::size_t start = 0;
  base::utf8::for_each(text, [&](char32_t c, std::size_t begin, std::size_t end) {
    if (!separates(c)) return;
    add_figure(text.substr(start, begin - start), out);
    start = end;
  });
  add_figure(text.substr(start), out);
  return out;
}

std::vector<std::string> unsupported(std::string_view summary, std::string_view transcript,
                                     const text::TermTagger& tagger) {
  const auto heard = figures(transcript);
  std::vector<std::string> result;
  for (const auto& f : figures(summary)) {
    if (!heard.contains(f)) result.push_back(f);
  }
  std::string folded = plain(transcript);
  for (const auto& hit : tagger.tag(summary)) {
    if (hit.kind != text::TermKind::medicamento) continue;
    std::string term = plain(hit.term);
    const bool supported = term.empty() || folded.find(term) != std::string::npos;
    base::zero(term);
    if (supported || std::find(result.begin(), result.end(), hit.term) != result.end()) continue;
    result.push_back(hit.term);
  }
  base::zero(folded);
  return result;
}

}  // namespace zentar::resumen::verify
