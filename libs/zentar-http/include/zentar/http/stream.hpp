#pragma once
// Streaming GET for downloads: the body goes to a callback piece by piece,
// never held whole. Separate time-outs for connecting, for the status and
// headers, and for the body; an optional cap on the body's bytes.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zentar/http/client.hpp"

namespace zentar::http {

struct StreamRequest {
  std::string url;
  std::vector<Header> headers;  // e.g. "Range"
  std::chrono::milliseconds connect_timeout{20000};
  std::chrono::milliseconds headers_timeout{30000};  // from the start until the headers are in
  std::chrono::milliseconds body_timeout{600000};    // from the headers until the body ends
  // The whole exchange; zero means no limit beyond the three above.
  std::chrono::milliseconds total_timeout{0};
  // More body bytes than this break the transfer off ("body too large").
  std::optional<std::uint64_t> max_body;
  // Bytes handed to `on_body` at most at once (curl's receive buffer).
  std::size_t buffer = 256 * 1024;
};

struct StreamHead {
  std::uint16_t status = 0;
  std::optional<std::uint64_t> length;  // Content-Length, when announced
};

struct StreamEnd {
  StreamHead head;
  std::uint64_t received = 0;
  // Empty when the body arrived whole; else why it broke off (time-out, a
  // dropped connection, the cap, or the callback's own error).
  std::string error;
  bool complete() const { return error.empty(); }
};

// Called once the final status and headers are in; an error text stops the
// transfer before any body byte is delivered.
using OnHead = std::function<std::expected<void, std::string>(const StreamHead&)>;
// Called for every piece of the body; an error text stops the transfer.
using OnBody = std::function<std::expected<void, std::string>(std::span<const char>)>;

// GET `request.url`. The error means no status arrived (no connection, name,
// TLS, or the connect/headers time-out); everything after the status comes
// back as a StreamEnd. Only addresses `is_allowed_url` accepts are fetched.
std::expected<StreamEnd, std::string> stream_get(const StreamRequest& request, const OnHead& on_head,
                                                 const OnBody& on_body);

}  // namespace zentar::http
