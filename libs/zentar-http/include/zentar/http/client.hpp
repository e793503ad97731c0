#pragma once
// A blocking HTTP client over libcurl. Every exchange has one time-out for the
// whole of it; statuses of 400 and above are answers, not failures; redirects
// are never followed (a bearer token must not travel to another host); plain
// http never goes through a proxy (only https may, inside its tunnel); a reply
// body is bounded by the request's limit. Free functions without shared state:
// any thread may call them.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace zentar::http {

struct Header {
  std::string name;
  std::string value;
};

inline constexpr std::chrono::milliseconds DEFAULT_TIMEOUT{20000};
inline constexpr std::size_t DEFAULT_REPLY_LIMIT = std::size_t{4} << 20;

struct Request {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  // Sent in this order, after nothing of the caller's own. A POST without a
  // "Content-Type" sends none.
  std::vector<Header> headers;
  std::string_view body;        // POST only; must outlive the call (no copy of audio is made)
  std::chrono::milliseconds timeout = DEFAULT_TIMEOUT;  // zero or below: DEFAULT_TIMEOUT, never no limit
  std::size_t max_reply_bytes = DEFAULT_REPLY_LIMIT;    // a longer body ends the exchange with an error
};

struct Response {
  std::uint16_t status = 0;
  std::string body;
  // False when the status line arrived but the transfer broke off (or timed
  // out) before the body was complete: the body is then only a part.
  bool complete = true;
};

// The error is a short English text; it means that no HTTP response arrived,
// or that the reply's body went past the request's limit (the part received is
// wiped), or that it could not be held in memory.
std::expected<Response, std::string> send(const Request& request);

// The time-out an exchange really gets: zero or below means DEFAULT_TIMEOUT.
std::chrono::milliseconds effective_timeout(std::chrono::milliseconds asked);

// Wipes and empties the value of every header called `name` (in any case),
// e.g. "Authorization" once the request is sent.
void wipe_header(Request& request, std::string_view name);

// Only "https://" addresses, or "http://" to a loopback host (127.0.0.1,
// localhost, [::1]) for local servers.
bool is_allowed_url(std::string_view url);

// Whether libcurl's URL parser reads `url` whole as an http or https address
// with a host: no blank or control character, a closed IPv6 bracket, a
// numeric port in range.
bool is_well_formed_url(std::string_view url);

}  // namespace zentar::http
