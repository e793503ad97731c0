/*
 * Sends the app's requests to the remote service: audio through transcribe, JSON through call and
 * the session_call helpers, which take the token from the App's session. Every request carries the
 * version that set_app_version fixes once. The token goes only in a Bearer header wiped after
 * sending, and reply bodies holding dictated text are wiped after use. A transcription rejected
 * for an ended session or an outdated app reaches back into the session or the update checker.
 */
#include "zentar/desktop/account/servidor.hpp"

#include <sodium.h>

#include <thread>
#include <vector>

#include "zentar/base/zero.hpp"

namespace zentar::desktop {
namespace servidor {

namespace {
AppVersion the_app_version;
}  // namespace

const AppVersion& APP_VERSION = the_app_version;

bool set_app_version(std::string version) { return the_app_version.set(std::move(version)); }

// Only the first call stores a value and returns true; later calls, even concurrent ones, return
// false and change nothing.
bool AppVersion::set(std::string version) {
  bool done = false;
  std::call_once(once_, [&] {
    value_ = std::move(version);
    ready_.store(true, std::memory_order_release);
    done = true;
  });
  return done;
}

// The release store in set paired with this acquire load makes value_ visible once ready_ reads
// true; before any set, "0.1.0" is returned.
std::string_view AppVersion::get() const {
  if (ready_.load(std::memory_order_acquire)) return value_;
  return "0.1.0";
}

namespace {

using http::Header;

// A reply that is not strict JSON reads as null.
Json read_json(const std::string& body) {
  auto value = base::json::parse_strict(body);
  if (!value) return Json(nullptr);
  return std::move(*value);
}

// "Bearer <token>" built in place: no unwiped temporary copy of the token.
std::string bearer(std::string_view token) {
  std::string value;
  // Reserving the full size means the appends never reallocate, so no partial copy of the token is
  // left in freed memory.
  value.reserve(7 + token.size());
  value.append("Bearer ").append(token);
  return value;
}

// Classifies one attempt; `text` receives "texto" on success.
std::expected<std::string, TranscribeError> outcome(const std::expected<http::Response, std::string>& reply) {
  // Only 200 goes on to the body; 401 and 426 get their own errors so transcribe can react to
  // them.
  if (!reply) return std::unexpected(TranscribeError::Connection);
  switch (reply->status) {
    case 200: break;
    case 401: return std::unexpected(TranscribeError::SessionEnded);
    case 426: return std::unexpected(TranscribeError::UpdateRequired);
    default: return std::unexpected(TranscribeError::Service);
  }
  // A broken transfer or a garbled body is a failure, never an empty
  // success: the dictation's audio would otherwise be lost without a word.
  if (!reply->complete) return std::unexpected(TranscribeError::Connection);
  auto parsed = base::json::parse_strict(reply->body);
  if (!parsed) return std::unexpected(TranscribeError::Service);
  Json& value = *parsed;
  std::string text;
  // A complete 200 reply that is not an object or lacks a string "texto" still succeeds, with
  // empty text.
  if (value.is_object()) {
    auto it = value.find("texto");
    if (it != value.end() && it->is_string()) {
      text = it->get<std::string>();
      base::zero(it->get_ref<std::string&>());
    }
  }
  return text;
}

}  // namespace

// Base64 of the compact JSON list. The encoded length leaves room for a NUL, which resize drops:
// ["a"] is 5 bytes of JSON, encodes to 8 characters, and the 9-byte buffer is cut to 8.
std::string vocabulary_header(std::span<const std::string> vocabulary) {
  Json list = Json::array();
  for (const auto& term : vocabulary) list.push_back(term);
  const std::string json = base::json::compact(list);
  std::string out(sodium_base64_ENCODED_LEN(json.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(json.data()), json.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.find('\0'));
  return out;
}

http::Request transcription_request(std::string_view base, std::string_view token,
                                          std::span<const std::uint8_t> wav, bool grabacion,
                                          std::string_view vocabulary_value, std::chrono::milliseconds timeout) {
  http::Request r;
  r.method = "POST";
  // "transcribir" is appended to base with nothing in between.
  r.url = std::string(base) + "transcribir";
  r.headers.push_back(Header{"Authorization", bearer(token)});
  r.headers.push_back(Header{"X-Quenlar-App", std::string(APP_VERSION.get())});
  r.headers.push_back(Header{"Content-Type", "audio/wav"});
  r.headers.push_back(Header{"X-Quenlar-Modo", grabacion ? "grabacion" : "dictado"});
  if (!vocabulary_value.empty()) r.headers.push_back(Header{"X-Quenlar-Vocabulario", std::string(vocabulary_value)});
  r.body = std::string_view(reinterpret_cast<const char*>(wav.data()), wav.size());
  r.timeout = timeout;
  r.max_reply_bytes = REPLY_LIMIT;
  return r;
}

// At most two attempts: a Service error is retried once after app.waits.repeat_after, anything
// else ends the loop. Each attempt rebuilds the request because its Authorization header is wiped
// right after sending.
std::expected<std::string, TranscribeError> transcribe(const App& app, std::string_view token,
                                                       std::span<const std::uint8_t> wav, bool grabacion,
                                                       std::span<const std::string> vocabulary) {
  // Neither the token nor the audio may travel in clear text to a remote host.
  if (!http::is_allowed_url(app.api_base)) return std::unexpected(TranscribeError::Connection);
  const std::string vocabulary_value = vocabulary.empty() ? std::string() : vocabulary_header(vocabulary);
  int repetitions = 1;
  std::expected<std::string, TranscribeError> result;
  for (;;) {
    http::Request request =
        transcription_request(app.api_base, token, wav, grabacion, vocabulary_value, app.waits.attempt);
    auto reply = http::send(request);
    http::wipe_header(request, "Authorization");
    result = outcome(reply);
    if (reply) base::zero(reply->body);
    if (!result && result.error() == TranscribeError::Service && repetitions > 0) {
      --repetitions;
      std::this_thread::sleep_for(app.waits.repeat_after);
      continue;
    }
    break;
  }
  // A 426 asks the update checker to check at once; a 401 ends the session only if this token is
  // still current.
  if (!result && result.error() == TranscribeError::UpdateRequired && app.updates) app.updates->check_now();
  if (!result && result.error() == TranscribeError::SessionEnded && app.session) app.session->end_if_token(token);
  return result;
}

// None when the URL is not allowed or nothing came back; otherwise the status with the reply's
// JSON, which is null for an incomplete or non-JSON body. A body makes it a POST, none a GET.
std::optional<std::pair<std::uint16_t, Json>> call(std::string_view base, std::string_view path,
                                                   std::optional<std::string> token, std::optional<Json> body,
                                                   std::chrono::milliseconds timeout) {
  const std::string url = std::string(base) + std::string(path);
  if (!http::is_allowed_url(url)) return std::nullopt;
  http::Request r;
  r.url = url;
  r.timeout = timeout;
  r.max_reply_bytes = REPLY_LIMIT;
  r.headers.push_back(Header{"X-Quenlar-App", std::string(APP_VERSION.get())});
  if (token) r.headers.push_back(Header{"Authorization", bearer(*token)});
  std::string text;
  if (body) {
    text = base::json::compact(*body);
    body.reset();
    r.method = "POST";
    r.headers.push_back(Header{"Content-Type", "application/json; charset=utf-8"});
    r.body = text;
  } else {
    r.method = "GET";
  }
  auto reply = http::send(r);
  // The by-value copy of the token is wiped once the request has been sent.
  if (token) base::zero(*token);
  http::wipe_header(r, "Authorization");
  if (!reply) return std::nullopt;
  Json value = reply->complete ? read_json(reply->body) : Json(nullptr);
  return std::pair(reply->status, std::move(value));
}

std::optional<std::string> session_token(const App& app) {
  if (!app.session) return std::nullopt;
  return app.session->token();
}

std::optional<std::string> session_email(const App& app) {
  if (!app.session) return std::nullopt;
  return app.session->email();
}

std::optional<SignedIn> session_account(const App& app) {
  if (!app.session) return std::nullopt;
  return app.session->account();
}

std::optional<std::pair<std::uint16_t, Json>> session_call(const App& app, const SignedIn& account,
                                                           std::string_view path, std::optional<Json> body) {
  return call(app.api_base, path, account.token.str(), std::move(body), app.waits.call);
}

std::optional<std::pair<std::uint16_t, Json>> session_call(const App& app, std::string_view path,
                                                           std::optional<Json> body) {
  auto token = session_token(app);
  if (!token) return std::nullopt;
  return call(app.api_base, path, std::move(token), std::move(body), app.waits.call);
}

}  // namespace servidor
}  // namespace zentar::desktop
