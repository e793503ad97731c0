#pragma once
// The client of the product server's API: transcription of one WAV piece, a
// general JSON call, the same call for the signed-in account, and the
// account's token and e-mail. Free functions over a shared App: any thread may
// call them; each call blocks for at most its time-out (a transcription, for
// two attempts and the pause between them). Replies are read with the strict
// JSON reader; failures come back as values, never as exceptions.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "zentar/http/client.hpp"
#include "zentar/base/json.hpp"
#include "zentar/desktop/componentes/actualizacion.hpp"
#include "zentar/desktop/app/folders.hpp"
#include "zentar/desktop/account/session.hpp"

namespace zentar::desktop {

struct ServerWaits {
  std::chrono::milliseconds attempt{150000};     // one transcription request, whole exchange
  std::chrono::milliseconds repeat_after{800};   // before the one repetition
  std::chrono::milliseconds call{20000};         // other calls
};

// What the server client reaches through the application.
struct App {
  std::string api_base;  // "https://…/v1/"; plain http only to a loopback address
  std::shared_ptr<AccountSession> session;
  std::shared_ptr<actualizacion::SelfUpdate> updates;
  ServerWaits waits;
  Folders folders = {};
};

namespace servidor {

// A text set once (at start-up) and read without a lock afterwards.
// Contract: set() and get() may be called from any thread; the first set()
// wins and later ones report false; get() never fails.
class AppVersion {
 public:
  // False when it was already set; the first value stays.
  bool set(std::string version);
  // "0.1.0" until set.
  std::string_view get() const;

 private:
  std::once_flag once_;
  std::string value_;
  std::atomic<bool> ready_{false};
};

// The application's version as sent to the server: set once at start-up
// through set_app_version(), read-only everywhere else.
extern const AppVersion& APP_VERSION;
// False when it was already set; the first value stays.
bool set_app_version(std::string version);

// The largest reply body taken from the product server: its JSON replies are
// far smaller; anything longer ends the exchange as a failed connection.
inline constexpr std::size_t REPLY_LIMIT = std::size_t{4} << 20;

enum class TranscribeError { SessionEnded, UpdateRequired, Connection, Service };

using Json = base::json::Json;

// The vocabulary as a compact JSON array (UTF-8, not escaped) in standard base64.
std::string vocabulary_header(std::span<const std::string> vocabulary);

// One transcription attempt's request; `vocabulary_value` empty means no
// vocabulary header. The request refers to `wav` without copying it.
http::Request transcription_request(std::string_view base, std::string_view token,
                                          std::span<const std::uint8_t> wav, bool grabacion,
                                          std::string_view vocabulary_value, std::chrono::milliseconds timeout);

std::expected<std::string, TranscribeError> transcribe(const App& app, std::string_view token,
                                                       std::span<const std::uint8_t> wav, bool grabacion,
                                                       std::span<const std::string> vocabulary);

// None when no HTTP response arrived; statuses of 400 and above are replies.
std::optional<std::pair<std::uint16_t, Json>> call(std::string_view base, std::string_view path,
                                                   std::optional<std::string> token, std::optional<Json> body,
                                                   std::chrono::milliseconds timeout = std::chrono::seconds(20));

// None when nobody is signed in (nothing is sent) or no response arrived.
std::optional<std::pair<std::uint16_t, Json>> session_call(const App& app, std::string_view path,
                                                           std::optional<Json> body);
// The same call with the token of an account read earlier, so several
// calls and their effects stay with that one account.
std::optional<std::pair<std::uint16_t, Json>> session_call(const App& app, const SignedIn& account,
                                                           std::string_view path, std::optional<Json> body);
std::optional<SignedIn> session_account(const App& app);
std::optional<std::string> session_token(const App& app);
std::optional<std::string> session_email(const App& app);

}  // namespace servidor
}  // namespace zentar::desktop
