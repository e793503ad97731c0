#include "zentar/text/lexicon.hpp"

#include "zentar/base/unicode.hpp"
#include "zentar/data/data.hpp"
#include "zentar/text/commands.hpp"

namespace zentar::text::lexicon {

namespace unicode = base::unicode;

std::size_t Lexicon::KeyHash::operator()(std::span<const std::string> words) const {
  std::size_t h = words.size();
  for (const auto& w : words) h = h * 1000003u ^ std::hash<std::string_view>{}(w);
  return h;
}

void Lexicon::add_tsv(std::string_view text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    start = nl == std::string_view::npos ? text.size() + 1 : nl + 1;

    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view trimmed = unicode::trim(line);
    if (trimmed.empty() || trimmed.front() == '#') continue;
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;

    std::vector<std::string> key;
    for (std::string_view w : unicode::split_white(line.substr(0, tab))) key.push_back(unicode::to_lower(w));
    if (key.empty()) continue;
    longest_ = std::max(longest_, key.size());
    if (map_.contains(key)) continue;
    Toks value = tokens::tokenize(unicode::trim(line.substr(tab + 1)));
    map_.emplace(std::move(key), std::move(value));
  }
}

namespace {

// A row that rewrites a variant of a voice command into the command's words
// ("punto aparte" into "punto y aparte") applies only where the command would
// be taken; elsewhere the words stay as dictated: "merece un punto aparte".
bool command_kept_as_words(std::span<const std::string> key, const Toks& value, const Toks& out, const Toks& tokens,
                           std::size_t next) {
  if (value.empty() || !value.front().is_word() || value.front().lower() != key.front()) return false;
  constexpr std::size_t SIDE = 3;
  const std::size_t from = next - key.size();
  const std::size_t after = std::min(SIDE, tokens.size() - next);
  return commands::variant_left_as_words(
      std::span(out).last(std::min(SIDE, out.size())), std::span(tokens).subspan(from, key.size()), value,
      std::span(tokens).subspan(next, after));
}

}  // namespace

Toks Lexicon::apply(Toks tokens) const {
  if (map_.empty()) return tokens;
  // Lower-case every word once; a non-word breaks every window that spans it.
  std::vector<std::string> lowered(tokens.size());
  std::vector<std::size_t> words_from(tokens.size() + 1, 0);  // run of words starting at each position
  for (std::size_t k = tokens.size(); k-- > 0;) {
    if (!tokens[k].is_word()) continue;
    lowered[k] = unicode::to_lower(tokens[k].text);
    words_from[k] = words_from[k + 1] + 1;
  }

  Toks out;
  out.reserve(tokens.size());
  std::size_t k = 0;
  while (k < tokens.size()) {
    bool matched = false;
    for (std::size_t m = std::min(longest_, words_from[k]); m >= 1; --m) {
      const auto hit = map_.find(std::span<const std::string>(lowered.data() + k, m));
      if (hit == map_.end()) continue;
      if (command_kept_as_words(hit->first, hit->second, out, tokens, k + m)) continue;
      out.insert(out.end(), hit->second.begin(), hit->second.end());
      k += m;
      matched = true;
      break;
    }
    if (!matched) out.push_back(std::move(tokens[k++]));
  }
  return out;
}

std::string_view medicine_text() { return data::text("lexico_medicina.tsv"); }
std::string_view law_text() { return data::text("lexico_derecho.tsv"); }
std::string_view general_text() { return data::text("lexico_general.tsv"); }

}  // namespace zentar::text::lexicon
