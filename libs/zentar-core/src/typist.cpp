#include "zentar/core/typist.hpp"

#include <algorithm>

#include "zentar/base/unicode.hpp"
#include "zentar/base/utf8.hpp"
#include "zentar/base/zero.hpp"

namespace zentar::core {

namespace unicode = base::unicode;
namespace utf8 = base::utf8;

namespace {

// After these the dictation goes on without a space.
constexpr std::u32string_view OPENERS = U"([{¿¡\"“«'-/";
constexpr std::u32string_view SENTENCE_ENDS = U".!?¿¡";
// Stripped from the end of a text that more words may still change.
constexpr std::string_view UNSETTLED_END = ",.:; \n";

constexpr std::size_t ERASE_LIMIT = 30;
constexpr std::size_t ERASE_LIMIT_AFTER_COMMAND = 1000;

std::string join(std::span<const std::string> words, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out += ' ';
    out += words[i];
  }
  return out;
}

void strip_end(std::string& s) {
  while (!s.empty() && UNSETTLED_END.find(s.back()) != std::string_view::npos) s.pop_back();
}

std::size_t chars(std::string_view s) { return utf8::count(s); }

// Characters shared at the start, and the byte where the sharing ends in `b`.
std::pair<std::size_t, std::size_t> common_start(std::string_view a, std::string_view b) {
  std::size_t pa = 0, pb = 0, n = 0;
  while (pa < a.size() && pb < b.size()) {
    std::size_t na = pa, nb = pb;
    if (utf8::next(a, na) != utf8::next(b, nb) || a.substr(pa, na - pa) != b.substr(pb, nb - pb)) break;
    pa = na;
    pb = nb;
    ++n;
  }
  return {n, pb};
}

// ASCII letters are alphabetic too.
bool is_letter(char32_t c) { return unicode::is_alphabetic(c); }

}  // namespace

Typist::Typist(text::Corrector corrector) : corrector_(std::move(corrector)) {}

Typist::Typist(Typist&& other) noexcept
    : corrector_(std::move(other.corrector_)),
      typed_(std::move(other.typed_)),
      language_tool_(std::move(other.language_tool_)),
      prefix_(std::move(other.prefix_)),
      holdback_(other.holdback_),
      words_typed_(other.words_typed_),
      capital_(other.capital_),
      lt_failures_(other.lt_failures_),
      owner_(std::exchange(other.owner_, false)) {}

Typist::~Typist() {
  base::zero(typed_);
  if (owner_) corrector_.forget_words();
}

Typist Typist::with_language_tool(std::optional<text::lt::LanguageTool> client) && {
  language_tool_ = std::move(client);
  return std::move(*this);
}

Typist Typist::with_context(std::optional<std::string_view> before_caret) && {
  if (!before_caret || before_caret->empty()) return std::move(*this);
  const std::u32string s = utf8::decode(*before_caret);
  std::size_t end = s.size();
  bool line_break = false;
  while (end > 0 && unicode::is_white_space(s[end - 1])) {
    if (s[end - 1] == U'\n' || s[end - 1] == U'\r') line_break = true;
    --end;
  }
  const char32_t last = s.back();
  prefix_ = unicode::is_white_space(last) || OPENERS.find(last) != std::u32string_view::npos ? "" : " ";
  capital_ = end == 0 || line_break || SENTENCE_ENDS.find(s[end - 1]) != std::u32string_view::npos;
  return std::move(*this);
}

std::string Typist::correct(std::string_view text) {
  std::string corrected = corrector_.correct(text);
  if (!language_tool_) return corrected;
  const auto known = [this](std::string_view w) { return corrector_.is_known(w); };
  if (auto fixed = language_tool_->fix(corrected, known)) {
    base::zero(corrected);
    return std::move(fixed->text);
  }
  // The second failure in the typist's life ends its use of the grammar server.
  if (++lt_failures_ >= 2) language_tool_.reset();
  return corrected;
}

std::string Typist::in_context(std::string_view corrected) const {
  if (corrected.empty()) return {};
  if (capital_) return prefix_ + std::string(corrected);
  std::size_t word_end = 0;
  bool first_upper = false, rest_lower = true;
  while (word_end < corrected.size()) {
    std::size_t next = word_end;
    const char32_t c = utf8::next(corrected, next);
    if (!is_letter(c)) break;
    if (word_end == 0) {
      first_upper = unicode::is_uppercase(c);
    } else if (!unicode::is_lowercase(c)) {
      rest_lower = false;
    }
    word_end = next;
  }
  std::string out = prefix_;
  const std::string_view word = corrected.substr(0, word_end);
  if (word_end > 0 && first_upper && rest_lower) {
    const std::string lower = unicode::to_lower(word);
    if (lower != word && corrector_.is_known(lower)) {
      out += lower;
      out += corrected.substr(word_end);
      return out;
    }
  }
  out += corrected;
  return out;
}

std::string Typist::context_text(std::span<const std::string> words, std::size_t n, bool strip) {
  std::string joined = join(words, 0, n);
  std::string corrected = correct(joined);
  std::string text = in_context(corrected);
  base::zero(joined);
  base::zero(corrected);
  if (strip) strip_end(text);
  return text;
}

std::optional<Action> Typist::update(std::span<const std::string> words, bool final, bool allow_replace) {
  std::size_t h = words.size();
  if (!final) {
    const std::size_t m = words.size() > holdback_ + 1 ? words.size() - holdback_ - 1 : 0;
    h = corrector_.stable_limit(words, m);
  }
  h = std::min(h, words.size());
  if (h == 0) return std::nullopt;

  std::string text = context_text(words, h, !final);
  if (text.starts_with(typed_)) {
    if (text.size() == typed_.size()) return std::nullopt;
    std::string rest = text.substr(typed_.size());
    typed_ += rest;
    words_typed_ = h;
    base::zero(text);
    return Action{Action::Type{std::move(rest)}};
  }

  const auto [c, cut] = common_start(typed_, text);
  const std::size_t t = chars(typed_);
  const std::size_t limit =
      text::Corrector::has_erase(words.first(h)) ? ERASE_LIMIT_AFTER_COMMAND : ERASE_LIMIT;
  if (allow_replace && t - c <= limit) {
    std::string piece = text.substr(cut);
    base::zero(typed_);
    typed_ = std::move(text);
    words_typed_ = h;
    return Action{Action::Replace{std::move(piece), t - c}};
  }
  base::zero(text);

  // What was typed stays; only the newer words are added.
  if (h <= words_typed_) return std::nullopt;
  std::string before = context_text(words, words_typed_, true);
  std::string after = context_text(words, h, false);
  std::string piece;
  if (after.starts_with(before)) {
    const std::string_view rest = std::string_view(after).substr(before.size());
    const bool visible = std::ranges::any_of(utf8::decode(rest), [](char32_t ch) { return !unicode::is_white_space(ch); });
    if (visible) piece = rest;
  }
  if (piece.empty()) piece = " " + join(words, words_typed_, h);
  base::zero(before);
  base::zero(after);
  typed_ += piece;
  words_typed_ = h;
  return Action{Action::Type{std::move(piece)}};
}

}  // namespace zentar::core
