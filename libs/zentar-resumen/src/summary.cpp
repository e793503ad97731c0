#include "zentar/resumen/summary.hpp"

#include <unordered_set>
#include <utility>

#include "zentar/base/unicode.hpp"
#include "zentar/base/utf8.hpp"
#include "zentar/base/zero.hpp"

namespace zentar::resumen {
namespace {

using base::unicode::split_white;
using base::unicode::trim;

constexpr std::string_view BLANK_LINE = "\n\n";
constexpr std::size_t MARK_BYTES = 10;
constexpr std::size_t HALVING_MIN_WORDS = 200;

// Transcript texts are wiped when the summary is done with them.
struct Wipe {
  std::vector<std::string>& texts;
  ~Wipe() {
    for (auto& t : texts) base::zero(t);
  }
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool cancelled(const std::atomic<bool>* cancel) { return cancel != nullptr && cancel->load(); }

// Cut at every blank line; empty pieces count.
std::vector<std::string_view> split_blank_lines(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = text.find(BLANK_LINE, from);
    if (at == std::string_view::npos) break;
    pieces.push_back(text.substr(from, at - from));
    from = at + BLANK_LINE.size();
  }
  pieces.push_back(text.substr(from));
  return pieces;
}

template <class Range>
std::string join(const Range& pieces, std::string_view separator) {
  std::string out;
  bool first = true;
  for (const auto& p : pieces) {
    if (!first) out += separator;
    out += p;
    first = false;
  }
  return out;
}

std::expected<Answer, std::string> ask_unless_cancelled(const Ask& ask, const std::atomic<bool>* cancel,
                                                        std::string_view system, std::string_view user,
                                                        std::uint32_t max_tokens) {
  if (cancelled(cancel)) return std::unexpected(std::string(CANCELLED));
  return ask(system, user, max_tokens, false);
}

}  // namespace

bool is_mark_at(std::string_view text, std::size_t pos) {
  if (pos > text.size() || text.size() - pos < MARK_BYTES) return false;
  const std::string_view m = text.substr(pos, MARK_BYTES);
  return m[0] == '[' && is_digit(m[1]) && is_digit(m[2]) && m[3] == ':' && is_digit(m[4]) && is_digit(m[5]) &&
         m[6] == ':' && is_digit(m[7]) && is_digit(m[8]) && m[9] == ']';
}

std::string plain(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  base::utf8::for_each(text, [&](char32_t c, std::size_t begin, std::size_t end) {
    if (c >= U'A' && c <= U'Z') {
      out += static_cast<char>(c - U'A' + U'a');
      return;
    }
    switch (c) {
      case U'Á': case U'á': out += 'a'; return;
      case U'É': case U'é': out += 'e'; return;
      case U'Í': case U'í': out += 'i'; return;
      case U'Ó': case U'ó': out += 'o'; return;
      case U'Ú': case U'ú': case U'Ü': case U'ü': out += 'u'; return;
      default: out.append(text.substr(begin, end - begin));  // the bytes as they were, invalid ones too
    }
  });
  return out;
}

std::vector<std::string> split_paragraphs(std::string_view transcript) {
  const auto pieces = split_blank_lines(transcript);
  return {pieces.begin(), pieces.end()};
}

std::vector<std::string> parts(std::span<const std::string> paragraphs, std::size_t limit) {
  std::vector<std::string> result;
  std::string current;
  std::size_t count = 0;
  for (const auto& paragraph : paragraphs) {
    const std::size_t words = split_white(paragraph).size();
    if (count > 0 && count + words > limit) {
      result.push_back(std::exchange(current, {}));
      count = 0;
    }
    if (!current.empty()) current += BLANK_LINE;
    current += paragraph;
    count += words;
  }
  if (!current.empty()) result.push_back(std::move(current));
  return result;
}

std::expected<std::string, std::string> facts(const Ask& ask, Specialty specialty, std::string_view part,
                                              std::string_view label, const std::atomic<bool>* cancel) {
  std::string user = facts_user_prompt(label, part);
  auto answer = ask_unless_cancelled(ask, cancel, facts_system_prompt(specialty), user, FACTS_MAX_TOKENS);
  base::zero(user);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (!answer->cut) return std::move(answer->text);

  std::vector<std::string> halves;
  Wipe wipe{halves};
  const auto pieces = split_blank_lines(part);
  if (pieces.size() >= 2) {
    const auto middle = pieces.begin() + static_cast<std::ptrdiff_t>(pieces.size() / 2);
    halves.push_back(join(std::span(pieces.begin(), middle), BLANK_LINE));
    halves.push_back(join(std::span(middle, pieces.end()), BLANK_LINE));
  } else {
    const auto words = split_white(part);
    // Too short to halve: the cut-off answer is the best there is.
    if (words.size() < HALVING_MIN_WORDS) return std::move(answer->text);
    const auto middle = words.begin() + static_cast<std::ptrdiff_t>(words.size() / 2);
    halves.push_back(join(std::span(words.begin(), middle), " "));
    halves.push_back(join(std::span(middle, words.end()), " "));
  }
  base::zero(answer->text);
  auto first = facts(ask, specialty, halves[0], label, cancel);
  if (!first) return first;
  auto second = facts(ask, specialty, halves[1], label, cancel);
  if (!second) {
    base::zero(*first);
    return second;
  }
  std::string joined = *first + "\n" + *second;
  base::zero(*first);
  base::zero(*second);
  return joined;
}

std::vector<std::string> fact_lines(std::string_view development) {
  std::vector<std::string> result;
  std::unordered_set<std::string> seen;
  std::string_view mark;
  std::size_t from = 0;
  while (from <= development.size()) {
    std::size_t end = development.find('\n', from);
    if (end == std::string_view::npos) end = development.size();
    std::string_view line = development.substr(from, end - from);
    from = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim(line);
    std::string_view fact = line;
    if (is_mark_at(line, 0)) {
      mark = line.substr(0, MARK_BYTES);
      fact = trim(line.substr(MARK_BYTES));
    }
    for (;;) {
      if (fact.starts_with(' ') || fact.starts_with('\t') || fact.starts_with('*') || fact.starts_with('-')) {
        fact.remove_prefix(1);
      } else if (fact.starts_with("\u2022")) {
        fact.remove_prefix(std::string_view("\u2022").size());
      } else {
        break;
      }
    }
    fact = trim(fact);
    if (fact.empty()) continue;
    std::string entry = mark.empty() ? std::string(fact) : std::string(mark) + " " + std::string(fact);
    if (seen.contains(entry)) continue;
    result.push_back(entry);
    seen.insert(std::move(entry));
  }
  // The look-up's copies are transcript facts too.
  while (!seen.empty()) {
    auto node = seen.extract(seen.begin());
    base::zero(node.value());
  }
  return result;
}

std::set<std::string> times_of(std::span<const std::string> paragraphs) {
  std::set<std::string> marks;
  for (const auto& p : paragraphs) {
    if (is_mark_at(p, 0)) marks.insert(p.substr(0, MARK_BYTES));
  }
  return marks;
}

std::vector<std::size_t> picked_numbers(std::string_view answer, std::size_t first, std::size_t last) {
  std::vector<std::size_t> numbers;
  std::size_t i = 0;
  while (i < answer.size()) {
    if (!is_digit(answer[i])) {
      ++i;
      continue;
    }
    std::uint64_t value = 0;
    bool overflow = false;
    for (; i < answer.size() && is_digit(answer[i]); ++i) {
      const auto digit = static_cast<std::uint64_t>(answer[i] - '0');
      if (value > (UINT64_MAX - digit) / 10) overflow = true;
      if (!overflow) value = value * 10 + digit;
    }
    if (!overflow && value >= first && value <= last) numbers.push_back(static_cast<std::size_t>(value));
  }
  return numbers;
}

std::expected<std::string, std::string> essential(const Ask& ask, Specialty specialty,
                                                  std::span<const std::string> lines,
                                                  const std::atomic<bool>* cancel) {
  std::vector<bool> picked(lines.size(), false);
  const std::string system = essentials_system_prompt(specialty);
  for (std::size_t begin = 0; begin < lines.size(); begin += ESSENTIALS_BATCH) {
    const std::size_t end = std::min(lines.size(), begin + ESSENTIALS_BATCH);
    std::string list;
    for (std::size_t i = begin; i < end; ++i) {
      list += std::to_string(i + 1);
      list += ". ";
      list += lines[i];
      list += "\n";
    }
    std::string user = essentials_user_prompt(list);
    auto answer = ask_unless_cancelled(ask, cancel, system, user, ESSENTIALS_MAX_TOKENS);
    base::zero(list);
    base::zero(user);
    if (!answer) return std::unexpected(std::move(answer.error()));
    for (const std::size_t n : picked_numbers(answer->text, begin + 1, end)) picked[n - 1] = true;
    base::zero(answer->text);
  }

  const auto words = key_words(specialty);
  std::string chosen;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    bool keep = picked[i];
    if (!keep) {
      std::string folded = plain(lines[i]);
      for (const auto w : words) keep = keep || folded.find(w) != std::string::npos;
      base::zero(folded);
    }
    if (!keep) continue;
    if (!chosen.empty()) chosen += "\n";
    chosen += "* ";
    chosen += lines[i];
  }
  std::string trimmed(trim(chosen));
  base::zero(chosen);
  if (trimmed.empty()) return std::string(NOTHING_ESSENTIAL);
  return trimmed;
}

std::string match_marks(std::string_view facts, const std::set<std::string>& known, std::string_view first) {
  std::string out;
  out.reserve(facts.size());
  for (std::size_t i = 0; i < facts.size();) {
    if (facts[i] == '[' && is_mark_at(facts, i)) {
      const std::string mark(facts.substr(i, MARK_BYTES));
      out += known.contains(mark) ? std::string_view(mark) : first;
      i += MARK_BYTES;
    } else {
      out += facts[i++];
    }
  }
  return out;
}

std::string drop_unknown_marks(std::string_view summary, const std::set<std::string>& known) {
  std::string out;
  out.reserve(summary.size());
  for (std::size_t i = 0; i < summary.size();) {
    if (summary[i] == '[' && is_mark_at(summary, i)) {
      const std::string mark(summary.substr(i, MARK_BYTES));
      i += MARK_BYTES;
      if (known.contains(mark)) {
        out += mark;
      } else if (i < summary.size() && summary[i] == ' ') {
        ++i;
      }
    } else {
      out += summary[i++];
    }
  }
  return out;
}

std::expected<std::string, std::string> summarize(const LocalModel& model, Specialty specialty,
                                                  std::span<const std::string> paragraphs, const Progress& progress,
                                                  const std::atomic<bool>* cancel) {
  const Ask ask = [&model](std::string_view system, std::string_view user, std::uint32_t max_tokens,
                           bool cache_prompt) { return model.ask_with(system, user, max_tokens, cache_prompt); };
  return summarize(ask, specialty, paragraphs, progress, cancel);
}

std::expected<std::string, std::string> summarize(const Ask& ask, Specialty specialty,
                                                  std::span<const std::string> paragraphs, const Progress& progress,
                                                  const std::atomic<bool>* cancel) {
  const auto report = [&](std::string_view step, std::size_t done, std::size_t total) {
    if (progress) progress(step, done, total);
  };
  std::vector<std::string> pieces = parts(paragraphs, PART_WORDS);
  std::vector<std::string> kept;
  std::vector<std::string> lines;
  std::vector<std::string> texts;  // development, essentials, summary
  texts.reserve(3);
  Wipe wipe_pieces{pieces}, wipe_kept{kept}, wipe_lines{lines}, wipe_texts{texts};

  const std::size_t n = pieces.size();
  for (std::size_t k = 0; k < n; ++k) {
    report("hechos", k, n);
    auto found = facts(ask, specialty, pieces[k], std::to_string(k + 1) + " de " + std::to_string(n), cancel);
    if (!found) return std::unexpected(std::move(found.error()));
    kept.push_back(std::move(*found));
    const auto own = split_blank_lines(pieces[k]);
    if (is_mark_at(own.front(), 0)) {
      std::set<std::string> known;
      for (const auto paragraph : own) {
        if (is_mark_at(paragraph, 0)) known.emplace(paragraph.substr(0, MARK_BYTES));
      }
      std::string matched = match_marks(kept.back(), known, own.front().substr(0, MARK_BYTES));
      base::zero(kept.back());
      kept.back() = std::move(matched);
    }
  }
  report("hechos", n, n);

  std::vector<std::string_view> trimmed;
  for (const auto& f : kept) {
    if (auto t = trim(f); !t.empty()) trimmed.push_back(t);
  }
  texts.push_back(join(trimmed, BLANK_LINE));
  const std::string& development = texts.back();

  report("esencial", 0, 1);
  lines = fact_lines(development);
  auto essentials = essential(ask, specialty, lines, cancel);
  if (!essentials) return std::unexpected(std::move(essentials.error()));
  texts.push_back(std::move(*essentials));
  report("esencial", 1, 1);

  texts.push_back("## Lo esencial\n" + texts[1] + "\n\n## Desarrollo, en orden\n" + texts[0]);
  return drop_unknown_marks(texts.back(), times_of(paragraphs));
}

}  // namespace zentar::resumen
