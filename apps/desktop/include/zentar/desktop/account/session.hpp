#pragma once
// The signed-in account as the server client sees it: its bearer token and
// e-mail, and ending the session after a 401 only while it still holds the
// token that request sent (a newer sign-in on another thread stays).
#include <expected>
#include <filesystem>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zentar/base/zero.hpp"

namespace zentar::desktop {

// The signed-in e-mail with the token of that same sign-in.
struct SignedIn {
  std::string email;
  base::SecretString token;
};

// Contract: shared (shared_ptr) and callable from any thread; token() and
// email() return copies the caller owns (and wipes, for the token).
class AccountSession {
 public:
  virtual ~AccountSession() = default;
  virtual std::optional<std::string> token() const = 0;
  virtual std::optional<std::string> email() const = 0;
  // Both read at once, so a sign-in change in between cannot pair one
  // account's e-mail with another's token.
  virtual std::optional<SignedIn> account() const;
  // Ends the session when it holds `token`; true when it did.
  virtual bool end_if_token(std::string_view token) = 0;
};

// A session kept in memory; the token is wiped when it goes. Contract:
// thread-safe behind one lock; the change listener runs on the thread that made
// the change, outside the lock.
class MemorySession : public AccountSession {
 public:
  // Called after every change of account (sign-in, sign-out, ended session),
  // outside the session's lock.
  void on_change(std::function<void()> listener);
  void sign_in(std::string email, std::string token);
  void sign_out();

  std::optional<std::string> token() const override;
  std::optional<std::string> email() const override;
  std::optional<SignedIn> account() const override;
  bool end_if_token(std::string_view token) override;

 private:
  void changed();
  mutable std::mutex mutex_;
  bool signed_in_ = false;
  std::string email_;
  base::SecretString token_;
  std::function<void()> listener_;
};

// What the rest of the application does when the account changes. The
// application wires these; each runs outside the session's lock.
class SessionListener {
 public:
  virtual ~SessionListener() = default;
  // A sign-in has been stored: the account folder can be set up.
  virtual void sign_in_stored() {}
  // The signed-in state changed (the tray shows it).
  virtual void signed_in_changed(bool signed_in) { (void)signed_in; }
  // An account went away, by sign-out, an ended session or another account
  // signing in: the voice donation's state, the dictation's account data and
  // the recordings of that account go too, then the controller reloads.
  virtual void account_left() {}
  // Someone signed in where nobody was: the controller reloads.
  virtual void account_arrived() {}
  // A sign-out is about to remove the token, which is still readable here
  // (a pending voice withdrawal is sent with it).
  virtual void before_sign_out() {}
};

inline constexpr std::string_view kSaveSessionFailed = "No se pudo guardar la sesión.";
inline constexpr std::string_view kSignOutFailed = "No se pudo borrar la sesión guardada.";

// The session kept in "sesion.json" in the configuration folder, readable by
// the user alone: created 0600 (a temporary file renamed over the old one),
// never widened afterwards. A file that is missing or unusable means nobody
// is signed in.
class FileSession : public AccountSession {
 public:
  explicit FileSession(std::filesystem::path config_dir);
  void set_listener(std::shared_ptr<SessionListener> listener);

  // Stores the account; on failure nothing changes and the error is the
  // user's sentence.
  std::expected<void, std::string> sign_in(std::string email, std::string token);
  // Removes the stored session (nothing to do when nobody is signed in).
  // When the file cannot be removed the session still ends here, and the
  // error says it will come back at the next start.
  std::expected<void, std::string> sign_out();

  std::optional<std::string> token() const override;
  std::optional<std::string> email() const override;
  std::optional<SignedIn> account() const override;
  bool end_if_token(std::string_view token) override;

  const std::filesystem::path& file() const { return file_; }

 private:
  bool end(std::unique_lock<std::mutex>& lock);
  std::shared_ptr<SessionListener> listener() const;

  std::filesystem::path file_;
  mutable std::mutex mutex_;
  // Serialises whole sign-ins and sign-outs with their call-outs.
  std::mutex change_;
  bool signed_in_ = false;
  std::string email_;
  base::SecretString token_;
  std::shared_ptr<SessionListener> listener_;
};

// What a second copy started with "--entrar CORREO" (the token read from
// standard input) or "--salir" hands to the running copy.
struct SignInRequest {
  std::string email;
  base::SecretString token;
};
struct SignOutRequest {};
using AccountRequest = std::variant<SignInRequest, SignOutRequest>;

// Parses the program's arguments (without the program name). None when
// neither option is given; an error sentence for a misuse. Standard input is
// read only for "--entrar": its first line, trimmed, is the token.
std::expected<std::optional<AccountRequest>, std::string> parse_account_args(std::span<const std::string> args,
                                                                             std::istream& in);

// The request as the single-instance channel carries it, and back.
std::string account_request_text(const AccountRequest& request);
std::optional<AccountRequest> account_request_from_text(std::string_view text);

// Carries a request out on the running copy's session.
std::expected<void, std::string> apply(FileSession& session, AccountRequest request);

}  // namespace zentar::desktop
