#pragma once
// The signed-in account as the server client sees it: its bearer token and
// e-mail, and ending the session after a 401 only while it still holds the
// token that request sent (a newer sign-in on another thread stays).
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "zentar/base/zero.hpp"

namespace zentar::desktop {

// Contract: shared (shared_ptr) and callable from any thread; token() and
// email() return copies the caller owns (and wipes, for the token).
class AccountSession {
 public:
  virtual ~AccountSession() = default;
  virtual std::optional<std::string> token() const = 0;
  virtual std::optional<std::string> email() const = 0;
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
  bool end_if_token(std::string_view token) override;

 private:
  void changed();
  mutable std::mutex mutex_;
  bool signed_in_ = false;
  std::string email_;
  base::SecretString token_;
  std::function<void()> listener_;
};

}  // namespace zentar::desktop
