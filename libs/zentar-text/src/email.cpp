#include "zentar/text/email.hpp"

#include <algorithm>
#include <vector>

#include "zentar/base/unicode.hpp"

namespace zentar::text::email {

namespace {

// An address has at most 64 characters before the "@" and 253 after it, so
// at most 32 and 127 labels: reading stops there, which also keeps a long run
// of "punto" words from being read again at every "arroba".
constexpr std::size_t MAX_LOCAL_LABELS = 32;
constexpr std::size_t MAX_DOMAIN_LABELS = 127;

bool is_word(const Tok* t, std::string_view lower) { return t && t->is_word() && t->lower() == lower; }

std::string joined(const std::vector<std::string>& labels) {
  std::string out;
  for (const auto& l : labels) {
    if (!out.empty()) out += '.';
    out += l;
  }
  return out;
}

}  // namespace

std::optional<std::string> part(const Tok* token) {
  if (!token || !token->is_word()) return std::nullopt;
  std::string w = base::unicode::to_lower(token->text);
  const bool label = !w.empty() && std::ranges::all_of(w, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
  if (!label) return std::nullopt;
  return w;
}

Toks apply(const Toks& tokens) {
  auto at = [&](std::size_t i) -> const Tok* { return i < tokens.size() ? &tokens[i] : nullptr; };
  Toks out;
  out.reserve(tokens.size());
  std::size_t i = 0;
  while (i < tokens.size()) {
    if (!is_word(&tokens[i], "arroba")) {
      out.push_back(tokens[i++]);
      continue;
    }
    // The local part, read backwards from what is already written.
    std::vector<std::string> local;
    std::size_t used = 0;
    auto back = [&](std::size_t k) -> const Tok* { return k < out.size() ? &out[out.size() - 1 - k] : nullptr; };
    if (auto l = part(back(0))) {
      local.push_back(std::move(*l));
      used = 1;
      while (local.size() < MAX_LOCAL_LABELS && is_word(back(used), "punto")) {
        auto before = part(back(used + 1));
        if (!before) break;
        local.push_back(std::move(*before));
        used += 2;
      }
      std::ranges::reverse(local);
    }
    // The domain, read forwards; `end` is one past its last token.
    std::vector<std::string> domain;
    std::size_t end = i + 1;
    if (auto first = part(at(i + 1))) {
      domain.push_back(std::move(*first));
      end = i + 2;
      while (domain.size() < MAX_DOMAIN_LABELS && is_word(at(end), "punto")) {
        auto label = part(at(end + 1));
        if (!label) break;
        domain.push_back(std::move(*label));
        end += 2;
      }
    }
    // Labels after the last known ending go back to the text ("… punto com punto hoy").
    while (domain.size() >= 2 && std::ranges::find(EMAIL_ENDINGS, domain.back()) == EMAIL_ENDINGS.end()) {
      domain.pop_back();
      end -= 2;
    }
    if (domain.size() < 2 || local.empty()) {
      out.push_back(tokens[i++]);
      continue;
    }
    out.resize(out.size() - used);
    out.push_back(Tok::address(joined(local) + "@" + joined(domain)));
    i = end;
  }
  return out;
}

}  // namespace zentar::text::email
