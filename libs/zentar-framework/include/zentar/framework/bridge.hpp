#pragma once
// The page bridge: an HTTP server on 127.0.0.1 that serves the pages' assets,
// runs commands (POST /invoke/<command>?window=<label>) and streams events
// (GET /events?window=<label>, Server-Sent Events).
//
// Every request is authenticated. A window first loads the address given by
// `address(label)`, which carries a one-time code; that load is answered with
// a redirect and the HttpOnly, SameSite=Strict cookie "zentar_<label>" that
// every later request of that window presents. A request naming a window
// label must carry that label's cookie, so one window cannot speak as
// another. Host must be 127.0.0.1:<port> or localhost:<port>, and an Origin,
// when sent, the same address over http. A page load that is refused (used,
// unknown or missing code, no cookie) gets a short Spanish page saying how to
// open the window again; the pages' own requests get JSON errors.
//
// Any local account can connect, so what a peer without a credential costs
// is bounded: its request head must arrive whole within `head_deadline` and
// fit `max_head` bytes and `max_fields` fields, and at most `max_connections`
// connections are open at once; a new one displaces the oldest connection
// that has not authenticated (then the oldest idle one), never an event
// stream or a command in progress. Bodies are read only once the request is
// authenticated, never beyond `max_body` bytes however they are framed;
// content encodings are refused (the pages send none).
//
// A command's own refusal (its handler's error text) is an answer, not a
// failed request: 200 with {"error": text}. Refusals of the bridge itself
// (credential, Host/Origin, permission table, unknown command, bad
// arguments, size) keep their 4xx status with the same {"error": text}.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zentar/framework/app.hpp"

namespace zentar::framework {

// The decompressed bytes of an asset by key ("/index.html"); nothing when
// the table has no such key.
using AssetLookup = std::function<std::optional<std::string>(std::string_view key)>;
// Whether the window may call the framework command ("plugin:dialog|open").
// The application's own commands are not checked.
using PermissionCheck = std::function<bool(std::string_view command_key, std::string_view window_label)>;

struct BridgeOptions {
  AssetLookup assets;
  PermissionCheck permitted;              // none: every framework command refused
  std::string content_security_policy;    // sent with HTML pages when not empty
  std::size_t max_body = 16u * 1024 * 1024;
  std::uint16_t port = 0;                 // 0: a free port
  std::chrono::milliseconds ping_interval{15000};  // comment lines on idle event streams
  std::size_t max_connections = 64;
  std::chrono::milliseconds head_deadline{5000};   // a request head arrives whole within this
  std::size_t max_head = 16 * 1024;                // request line and header fields, in bytes
  std::size_t max_fields = 100;
};

// The framework commands the bridge adds to the application's table, for
// the pages: "plugin:dialog|open" and "plugin:dialog|save", both taking
// {"options": {"title", "filters": [{"name", "extensions"}], "defaultPath",
// "multiple", "directory" | "proposedName"}} and answering the chosen path(s)
// or null.
void add_framework_commands(App& app);

class Bridge {
 public:
  static std::expected<std::unique_ptr<Bridge>, std::string> start(App app, BridgeOptions options);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>"
  std::string origin() const;
  // The first address of a window: "http://127.0.0.1:<port>/?window=<label>&code=<code>"
  // with a fresh one-time code. Labels are letters, digits, '-' and '_'.
  std::string address(std::string_view label);
  // Stops serving; open event streams end. Idempotent.
  void stop();

  struct State;

 private:
  explicit Bridge(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace zentar::framework
