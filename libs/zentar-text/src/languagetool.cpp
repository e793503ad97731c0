#include "zentar/text/languagetool.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "zentar/base/json.hpp"
#include "zentar/base/unicode.hpp"
#include "zentar/base/utf8.hpp"
#include "zentar/base/zero.hpp"
#include "zentar/text/spell.hpp"

namespace zentar::text::lt {

namespace utf8 = base::utf8;
namespace unicode = base::unicode;
using base::json::Json;

namespace {

// The rules whose proposals only put or take away accents (byte for byte, case-sensitive).
constexpr std::array<std::string_view, 21> ACCEPTED_RULES = {
    "SE",          "MAS",           "AUN",           "AUN2",           "COMO",
    "MI_TILDE",    "TU_TILDE",      "TE_TILDE",      "DE_TILDE",       "ESTA_TILDE",
    "ESTE_TILDE",  "QUE_TILDE1",    "QUE_TILDE2",    "ESTAS_TILDE",    "QUIEN_TILDE",
    "SI_AFIRMACION", "QUE_SIN_TILDE", "CUAL_CON_TILDE", "CUAL_SIN_TILDE", "EXCLAMATIVOS_TILDE",
    "INTERROGATIVOS_CON_TILDE_OS"};
constexpr std::string_view SPELLING_RULES = "MORFOLOGIK";

bool has_small_letter(std::string_view text) {
  bool found = false;
  utf8::for_each(text, [&](char32_t c, std::size_t, std::size_t) {
    if (unicode::is_alphabetic(c) && !unicode::is_uppercase(c)) found = true;
  });
  return found;
}

bool rule_passes(std::string_view id, std::string_view span, std::string_view replacement, const KnownWord& known) {
  if (std::ranges::find(ACCEPTED_RULES, id) != ACCEPTED_RULES.end()) return true;
  if (!id.starts_with(SPELLING_RULES)) return false;
  // The spell-checking rules only add accents, never to words in capitals nor
  // to words that the user's own spell checker accepts.
  return has_small_letter(span) && !(known && known(span)) && accent_count(replacement) > accent_count(span);
}

struct Kept {
  std::size_t start = 0, end = 0;
  Change change;
};

std::expected<std::uint64_t, std::string> unsigned_member(const Json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_number_unsigned()) return std::unexpected(std::string("bad member ") + name);
  return it->get<std::uint64_t>();
}

std::expected<std::string, std::string> string_member(const Json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::unexpected(std::string("bad member ") + name);
  return it->get<std::string>();
}

std::expected<Match, std::string> read_match(const Json& m) {
  if (!m.is_object()) return std::unexpected("match is not an object");
  Match match;
  auto offset = unsigned_member(m, "offset");
  if (!offset) return std::unexpected(offset.error());
  auto length = unsigned_member(m, "length");
  if (!length) return std::unexpected(length.error());
  match.offset = *offset;
  match.length = *length;
  const auto reps = m.find("replacements");
  if (reps == m.end() || !reps->is_array()) return std::unexpected("bad member replacements");
  for (const auto& r : *reps) {
    if (!r.is_object()) return std::unexpected("replacement is not an object");
    auto value = string_member(r, "value");
    if (!value) return std::unexpected(value.error());
    match.replacements.push_back({std::move(*value)});
  }
  const auto rule = m.find("rule");
  if (rule == m.end() || !rule->is_object()) return std::unexpected("bad member rule");
  auto id = string_member(*rule, "id");
  if (!id) return std::unexpected(id.error());
  match.rule.id = std::move(*id);
  return match;
}

void percent_encode(std::string& out, std::string_view s) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '*') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 0xF];
    }
  }
}

}  // namespace

LanguageTool LanguageTool::local(std::uint16_t port, std::chrono::milliseconds timeout, Transport post) {
  return LanguageTool{"http://127.0.0.1:" + std::to_string(port) + "/v2/check",
                      std::make_shared<const Agent>(Agent{timeout, std::move(post)})};
}

std::optional<std::size_t> byte_offset(std::string_view text, std::uint64_t units) {
  std::uint64_t passed = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (passed == units) return pos;
    if (passed > units) return std::nullopt;
    const char32_t c = utf8::next(text, pos);
    passed += c > 0xFFFF ? 2 : 1;
  }
  if (passed == units) return text.size();
  return std::nullopt;
}

std::size_t accent_count(std::string_view text) {
  std::size_t n = 0;
  utf8::for_each(text, [&](char32_t c, std::size_t, std::size_t) {
    switch (c) {
      case U'á': case U'é': case U'í': case U'ó': case U'ú':
      case U'Á': case U'É': case U'Í': case U'Ó': case U'Ú':
        ++n;
        break;
      default:
        break;
    }
  });
  return n;
}

bool accents_or_case_only(std::string_view a, std::string_view b) {
  if (a == b) return false;
  return spell::strip_accents(unicode::to_lower(a)) == spell::strip_accents(unicode::to_lower(b));
}

std::expected<CheckResponse, std::string> parse_check_response(std::string_view body) {
  auto json = base::json::parse_strict(body);
  if (!json) return std::unexpected(json.error());
  if (!json->is_object()) return std::unexpected("reply is not an object");
  const auto matches = json->find("matches");
  if (matches == json->end() || !matches->is_array()) return std::unexpected("bad member matches");
  CheckResponse response;
  response.matches.reserve(matches->size());
  for (const auto& m : *matches) {
    auto match = read_match(m);
    if (!match) return std::unexpected(match.error());
    response.matches.push_back(std::move(*match));
  }
  return response;
}

Fixed apply_matches(std::string_view text, std::span<const Match> matches, const KnownWord& known) {
  std::vector<Kept> kept;
  for (const auto& m : matches) {
    if (m.offset > UINT64_MAX - m.length) continue;
    const auto start = byte_offset(text, m.offset);
    const auto end = byte_offset(text, m.offset + m.length);
    if (!start || !end || *end < *start) continue;
    if (m.replacements.empty()) continue;
    const std::string_view span = text.substr(*start, *end - *start);
    const std::string& replacement = m.replacements.front().value;
    if (!rule_passes(m.rule.id, span, replacement, known)) continue;
    if (!accents_or_case_only(span, replacement)) continue;
    kept.push_back({*start, *end, Change{m.rule.id, std::string(span), replacement}});
  }
  std::ranges::stable_sort(kept, std::ranges::greater{}, &Kept::start);

  Fixed fixed{std::string(text), {}};
  std::optional<std::size_t> bound;
  for (auto& k : kept) {
    if (bound && k.end > *bound) continue;
    fixed.text.replace(k.start, k.end - k.start, k.change.replacement);
    fixed.changes.push_back(std::move(k.change));
    bound = k.start;
  }
  std::ranges::reverse(fixed.changes);
  return fixed;
}

std::string check_form(std::string_view text) {
  std::string body = "language=es&text=";
  body.reserve(body.size() + text.size() * 3);
  percent_encode(body, text);
  return body;
}

std::expected<Fixed, LtError> LanguageTool::fix(std::string_view text, const KnownWord& known) const {
  // The form body and the reply both carry the dictated text.
  struct Zeroed {
    std::string s;
    ~Zeroed() { base::zero(s); }
  } body{check_form(text)}, reply;
  if (!agent || !agent->post) return std::unexpected(LtError{"no HTTP transport"});
  auto response = agent->post(url, body.s, agent->timeout);
  if (!response) return std::unexpected(LtError{response.error()});
  reply.s = std::move(response->body);
  if (response->status >= 400 && response->status <= 599) {
    return std::unexpected(LtError{"status " + std::to_string(response->status)});
  }
  if (!response->complete) return std::unexpected(LtError{"reply cut short"});
  auto parsed = parse_check_response(reply.s);
  if (!parsed) return std::unexpected(LtError{"unreadable reply: " + parsed.error()});
  return apply_matches(text, parsed->matches, known);
}

}  // namespace zentar::text::lt
