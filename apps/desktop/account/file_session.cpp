/*
 * Keeps one signed-in account in memory and in sesion.json under the config folder, and turns
 * command-line account requests into that state. The constructor reads the file once; sign_in
 * writes the file before touching any field, while sign_out and end_if_token clear the fields and
 * delete the file through end. change_ serialises whole sign-ins and sign-outs, mutex_ guards the
 * fields and listener, and listener call-outs run with mutex_ released. Requests travel as JSON
 * text between account_request_text and account_request_from_text before apply hands them to the
 * session.
 */
#include <iterator>

#include "files.hpp"
#include "zentar/core/folders.hpp"
#include "zentar/base/json.hpp"
#include "zentar/base/unicode.hpp"
#include "zentar/desktop/account/profile.hpp"
#include "zentar/desktop/account/session.hpp"

namespace zentar::desktop {

namespace fs = std::filesystem;
using base::json::Json;

namespace {

struct Stored {
  std::string email;
  base::SecretString token;
};

// Yields a Stored only when the file reads, parses as a strict JSON object, and has non-empty
// string "email" and "token"; an empty file, a list or a numeric token yields none.
std::optional<Stored> read_stored(const fs::path& file) {
  auto text = files::read(file);
  if (!text) return std::nullopt;
  auto j = base::json::parse_strict(*text);
  base::zero(*text);
  if (!j || !j->is_object()) return std::nullopt;
  auto email = base::json::required_string(*j, "email");
  auto token = base::json::required_string(*j, "token");
  // required_string has already taken its own copy, so the token inside the JSON value is wiped
  // before the checks that may return early.
  if (j->contains("token") && j->at("token").is_string()) base::zero(j->at("token").get_ref<std::string&>());
  if (!email || !token || email->empty() || token->empty()) return std::nullopt;
  return Stored{*email, base::SecretString(std::move(*token))};
}

}  // namespace

FileSession::FileSession(fs::path config_dir) : file_(std::move(config_dir) / "sesion.json") {
  if (auto s = read_stored(file_)) {
    signed_in_ = true;
    email_ = std::move(s->email);
    token_ = std::move(s->token);
  }
}

void FileSession::set_listener(std::shared_ptr<SessionListener> listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

std::shared_ptr<SessionListener> FileSession::listener() const {
  std::lock_guard lock(mutex_);
  return listener_;
}

// The file is written before any field changes, so a failed store returns kSaveSessionFailed and
// leaves memory and listeners untouched; holding change_ keeps a sign_out from interleaving with
// the write and the call-outs.
std::expected<void, std::string> FileSession::sign_in(std::string email, std::string token) {
  std::lock_guard whole(change_);
  base::SecretString secret(std::move(token));
  if (base::unicode::trim(email).empty() || secret.str().empty()) return std::unexpected(std::string(kSaveSessionFailed));
  Json j = Json::object();
  j["email"] = email;
  j["token"] = secret.str();
  std::string text = base::json::pretty(j);
  base::zero(j["token"].get_ref<std::string&>());
  // The token goes only into a private folder of ours, never through a link.
  auto written = core::folders::make_private(file_.parent_path());
  if (written) written = files::replace(file_, text);
  base::zero(text);
  if (!written) return std::unexpected(std::string(kSaveSessionFailed));

  bool was_signed_in = false;
  std::string previous;
  // Copied because email is moved into the fields below, and the account comparison still needs
  // the new address.
  const std::string now = email;
  {
    std::lock_guard lock(mutex_);
    was_signed_in = signed_in_;
    previous = email_;
    signed_in_ = true;
    email_ = std::move(email);
    token_ = std::move(secret);
  }
  auto l = listener();
  if (!l) return {};
  l->sign_in_stored();
  if (!was_signed_in) {
    l->signed_in_changed(true);
    l->account_arrived();
  } else if (profile::account_key(previous) != profile::account_key(now)) {
    l->account_left();
  }
  return {};
}

// Clears the session; the caller holds `mutex_` through `lock`, which is
// released before the call-outs.
bool FileSession::end(std::unique_lock<std::mutex>& lock) {
  std::error_code ec;
  fs::remove(file_, ec);
  signed_in_ = false;
  email_.clear();
  token_ = base::SecretString();
  auto l = listener_;
  lock.unlock();
  if (l) {
    l->signed_in_changed(false);
    l->account_left();
  }
  // The fields are cleared whatever the removal did. A file that was already gone sets no error
  // code, so it counts as success.
  return !ec;
}

std::expected<void, std::string> FileSession::sign_out() {
  std::lock_guard whole(change_);
  if (!token()) return {};
  // Runs before the lock and the clearing, so the listener can still read the token being signed
  // out.
  if (auto l = listener()) l->before_sign_out();
  std::unique_lock lock(mutex_);
  if (!end(lock)) return std::unexpected(std::string(kSignOutFailed));
  return {};
}

std::optional<std::string> FileSession::token() const {
  std::lock_guard lock(mutex_);
  if (!signed_in_) return std::nullopt;
  return token_.str();
}

std::optional<std::string> FileSession::email() const {
  std::lock_guard lock(mutex_);
  if (!signed_in_) return std::nullopt;
  return email_;
}

std::optional<SignedIn> FileSession::account() const {
  std::lock_guard lock(mutex_);
  if (!signed_in_) return std::nullopt;
  return SignedIn{email_, token_};
}

// Ends the session only while `token` is still current, so a rejection of an older token cannot
// sign out a newer login; end's removal result is ignored.
bool FileSession::end_if_token(std::string_view token) {
  std::unique_lock lock(mutex_);
  if (!signed_in_ || token_.str() != token) return false;
  end(lock);
  return true;
}

// Unknown arguments are ignored, and at most one --entrar or --salir may appear. --entrar needs a
// following argument that is neither blank nor another option, and takes the token from the first
// line of `in`, trimmed: input "  tok-1 \nresto\n" gives "tok-1". No account option gives an empty
// optional, not an error.
std::expected<std::optional<AccountRequest>, std::string> parse_account_args(std::span<const std::string> args,
                                                                             std::istream& in) {
  std::optional<AccountRequest> request;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--entrar") {
      if (request) return std::unexpected("Use solo una vez --entrar o --salir.");
      if (i + 1 >= args.size() || args[i + 1].starts_with("--") || base::unicode::trim(args[i + 1]).empty()) {
        return std::unexpected("Escriba el correo después de --entrar.");
      }
      SignInRequest r;
      r.email = std::string(base::unicode::trim(args[++i]));
      std::getline(in, r.token.str());
      r.token = base::SecretString(std::string(base::unicode::trim(r.token.str())));
      if (r.token.str().empty()) return std::unexpected("Entregue el token por la entrada estándar.");
      request = std::move(r);
    } else if (args[i] == "--salir") {
      if (request) return std::unexpected("Use solo una vez --entrar o --salir.");
      request = SignOutRequest{};
    }
  }
  return request;
}

// The returned text still carries the token in clear; only the JSON value's copy is wiped.
std::string account_request_text(const AccountRequest& request) {
  Json j = Json::object();
  if (const auto* in = std::get_if<SignInRequest>(&request)) {
    j["kind"] = "signIn";
    j["email"] = in->email;
    j["token"] = in->token.str();
  } else {
    j["kind"] = "signOut";
  }
  std::string text = base::json::compact(j);
  if (j.contains("token")) base::zero(j["token"].get_ref<std::string&>());
  return text;
}

std::optional<AccountRequest> account_request_from_text(std::string_view text) {
  auto j = base::json::parse_strict(text);
  if (!j || !j->is_object()) return std::nullopt;
  auto kind = base::json::required_string(*j, "kind");
  if (!kind) return std::nullopt;
  if (*kind == "signOut") return SignOutRequest{};
  if (*kind != "signIn") return std::nullopt;
  auto email = base::json::required_string(*j, "email");
  auto token = base::json::required_string(*j, "token");
  if (j->contains("token") && j->at("token").is_string()) base::zero(j->at("token").get_ref<std::string&>());
  if (!email || !token || email->empty() || token->empty()) return std::nullopt;
  return SignInRequest{*email, base::SecretString(std::move(*token))};
}

std::expected<void, std::string> apply(FileSession& session, AccountRequest request) {
  if (auto* in = std::get_if<SignInRequest>(&request)) {
    return session.sign_in(std::move(in->email), std::move(in->token.str()));
  }
  return session.sign_out();
}

}  // namespace zentar::desktop
