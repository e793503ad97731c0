#pragma once
// A blocking HTTP client over libcurl. Every exchange has one time-out for the
// whole of it; statuses of 400 and above are answers, not failures; redirects
// are never followed (a bearer token must not travel to another host).
#include <chrono>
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

struct Request {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  std::vector<Header> headers;  // sent in this order, after nothing of the caller's own
  std::string_view body;        // POST only; must outlive the call (no copy of audio is made)
  std::chrono::milliseconds timeout{20000};
};

struct Response {
  std::uint16_t status = 0;
  std::string body;
  // False when the status line arrived but the transfer broke off (or timed
  // out) before the body was complete: the body is then only a part.
  bool complete = true;
};

// The error is a short English text; it means that no HTTP response arrived.
std::expected<Response, std::string> send(const Request& request);

// Only "https://" addresses, or "http://" to a loopback host (127.0.0.1,
// localhost, [::1]) for local servers.
bool is_allowed_url(std::string_view url);

}  // namespace zentar::http
