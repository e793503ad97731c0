#pragma once
// The client of the local grammar server (LanguageTool): one check per text,
// keeping only its accent and capitalisation fixes.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zentar::text::lt {

// One applied fix.
struct Change {
  std::string rule_id;
  std::string span;         // the part of the input that was replaced
  std::string replacement;  // what was put in its place
  bool operator==(const Change&) const = default;
};

// A failed check, in the HTTP client's words. Callers only tell it from success.
struct LtError {
  std::string message;
};

// The members of the server's reply that are read; all of them are required.
struct Replacement {
  std::string value;
};
struct Rule {
  std::string id;
};
struct Match {
  std::uint64_t offset = 0;  // UTF-16 code units into the text sent
  std::uint64_t length = 0;  // UTF-16 code units
  std::vector<Replacement> replacements;
  Rule rule;
};
struct CheckResponse {
  std::vector<Match> matches;
};

// The fixed text and its changes in text order.
struct Fixed {
  std::string text;
  std::vector<Change> changes;
};

// Whether the caller's spell checker knows a text.
using KnownWord = std::function<bool(std::string_view)>;

// What came back from the server: any status is an answer.
struct HttpReply {
  int status = 0;
  std::string body;
  bool complete = true;  // false when the body broke off
};
// Sends one POST with an application/x-www-form-urlencoded body; the error
// (a short text) means that no reply arrived. The text library links no HTTP
// client of its own: the typing library gives one over the project's client.
using Transport = std::function<std::expected<HttpReply, std::string>(
    const std::string& url, std::string_view form_body, std::chrono::milliseconds timeout)>;

// The HTTP agent: its one time-out and its transport; copies of a client share it.
struct Agent {
  std::chrono::milliseconds timeout{400};
  Transport post;
};

struct LanguageTool {
  std::string url;  // the check address
  std::shared_ptr<const Agent> agent;

  // "http://127.0.0.1:<port>/v2/check"; `timeout` bounds each check as a whole.
  // Makes no connection.
  static LanguageTool local(std::uint16_t port, std::chrono::milliseconds timeout, Transport post);

  // Checks `text` as Spanish and applies the accent and case fixes among the
  // server's proposals. Blocks for at most the time-out plus the local work.
  std::expected<Fixed, LtError> fix(std::string_view text, const KnownWord& known) const;
};

// The byte offset of a count of UTF-16 code units into `text`; none when it
// falls inside a character or beyond the end.
std::optional<std::size_t> byte_offset(std::string_view text, std::uint64_t units);
// How many of "áéíóúÁÉÍÓÚ" the text holds.
std::size_t accent_count(std::string_view text);
// Whether `a` and `b` differ, but only in accents and letter case.
bool accents_or_case_only(std::string_view a, std::string_view b);

// Reads the reply of "/v2/check" strictly: a missing member, or one of
// another JSON type, makes the whole reply unreadable.
std::expected<CheckResponse, std::string> parse_check_response(std::string_view body);
// Keeps the accepted fixes among `matches` and applies them from the end of
// the text backwards, dropping those that overlap a fix applied later in it.
Fixed apply_matches(std::string_view text, std::span<const Match> matches, const KnownWord& known);
// "language=es&text=…", percent-encoded, space as "+".
std::string check_form(std::string_view text);

}  // namespace zentar::text::lt
