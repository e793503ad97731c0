/*
 * MemorySession keeps an account only in memory and reports each sign-in, sign-out and ended token
 * through one callback; AccountSession::account pairs separate e-mail and token reads into one
 * account.
 */
#include "zentar/desktop/account/session.hpp"

namespace zentar::desktop {

void MemorySession::on_change(std::function<void()> listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

void MemorySession::sign_in(std::string email, std::string token) {
  {
    std::lock_guard lock(mutex_);
    signed_in_ = true;
    email_ = std::move(email);
    token_ = base::SecretString(std::move(token));
  }
  changed();
}

void MemorySession::sign_out() {
  {
    std::lock_guard lock(mutex_);
    signed_in_ = false;
    email_.clear();
    token_ = base::SecretString();
  }
  changed();
}

std::optional<std::string> MemorySession::token() const {
  std::lock_guard lock(mutex_);
  if (!signed_in_) return std::nullopt;
  return token_.str();
}

std::optional<std::string> MemorySession::email() const {
  std::lock_guard lock(mutex_);
  if (!signed_in_) return std::nullopt;
  return email_;
}

std::optional<SignedIn> MemorySession::account() const {
  std::lock_guard lock(mutex_);
  if (!signed_in_) return std::nullopt;
  return SignedIn{email_, token_};
}

// Up to three tries; if the e-mail changed while the token was read, the token copy is wiped and
// it tries again. It gives none after three mismatches or when either first read is empty.
std::optional<SignedIn> AccountSession::account() const {
  // Without a lock of its own: the e-mail read on both sides of the token
  // must agree.
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto before = email();
    auto secret = token();
    auto after = email();
    if (!before || !secret) return std::nullopt;
    if (before == after) return SignedIn{std::move(*before), base::SecretString(std::move(*secret))};
    base::zero(*secret);
  }
  return std::nullopt;
}

// Returns false, without calling back, when signed out or when the token differs.
bool MemorySession::end_if_token(std::string_view token) {
  {
    std::lock_guard lock(mutex_);
    if (!signed_in_ || token_.str() != token) return false;
    signed_in_ = false;
    email_.clear();
    token_ = base::SecretString();
  }
  changed();
  return true;
}

// Copied under the lock and called after it is released, so the callback may call back into the
// session without deadlock.
void MemorySession::changed() {
  std::function<void()> listener;
  {
    std::lock_guard lock(mutex_);
    listener = listener_;
  }
  if (listener) listener();
}

}  // namespace zentar::desktop
