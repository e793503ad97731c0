/*
 * Keeps the voice-donation choice and the withdrawals the server has not yet confirmed. The local
 * voiceDonation flag follows the server's "aceptado" value. Accounts whose withdrawal is still
 * unsent are listed by normalized key in settings, and each change goes through Settings::update.
 * voice_withdraw lists the account first and then sends the request. On success the key is
 * removed; on failure start launches a detached retry loop, guarded by the RETRYING flag so that a
 * second start while the loop runs does not launch another. start also folds the older
 * single-account fields into the list.
 */
#include "zentar/desktop/account/voz.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include "zentar/base/unicode.hpp"
#include "zentar/desktop/account/servidor.hpp"
#include "zentar/desktop/account/settings.hpp"

namespace zentar::desktop::voz {
namespace {

// The desktop App is kept as state on the framework App.
const desktop::App& server(const framework::App& app) { return app.state<desktop::App>(); }

bool listed(const framework::App& app, const std::string& key) {
  // Settings are reloaded from disk on each call, so the loop thread and command handlers see the
  // same list.
  const auto list = Settings::load(server(app)).voiceWithdrawAccounts;
  return std::find(list.begin(), list.end(), key) != list.end();
}

bool list_empty(const framework::App& app) { return Settings::load(server(app)).voiceWithdrawAccounts.empty(); }

// The listed withdrawal of the signed-in account, sent with one snapshot of
// that account.
void send_pending(const framework::App& app) {
  // Only the signed-in account's withdrawal is sent; other listed accounts stay listed.
  const auto account = servidor::session_account(server(app));
  if (account && listed(app, account_key(account->email))) (void)withdraw_on_server(app, *account);
}

// App is taken by value so the detached thread holds its own copy. Without a Retry state, the loop
// waits 600 seconds between attempts using a sleep that always returns true. A wait that returns
// false ends the loop.
void retry_loop(framework::App app) {
  const Retry* retry = app.try_state<Retry>();
  const auto every = retry != nullptr ? retry->every : std::chrono::seconds(600);
  const auto wait = retry != nullptr && retry->wait ? retry->wait : [](std::chrono::seconds d) {
    std::this_thread::sleep_for(d);
    return true;
  };
  for (;;) {
    if (!list_empty(app)) {
      send_pending(app);
      // The list is checked again after sending, because a successful send removes the key.
      if (!list_empty(app)) {
        if (!wait(every)) {
          RETRYING.store(false);
          return;
        }
        continue;
      }
    }
    RETRYING.store(false);
    // A start that listed a withdrawal while this loop was ending either
    // started its own loop or left the work to this one.
    if (list_empty(app) || RETRYING.exchange(true)) return;
  }
}

}  // namespace

std::string account_key(std::string_view email) { return base::unicode::to_lower(base::unicode::trim(email)); }

// The reply used while a withdrawal is stored locally but not yet confirmed: not accepted,
// deletion pending, no start date and zero dictations.
Json withdrawn_pending() {
  Json j = Json::object();
  j["aceptado"] = false;
  j["borrado_pendiente"] = true;
  j["desde"] = nullptr;
  j["dictados"] = 0;
  return j;
}

void set_local(const framework::App& app, bool accepted) {
  (void)Settings::update(server(app), [&](Settings& s) { s.voiceDonation = accepted; });
}

void mark_withdrawal(const framework::App& app, const std::string& key, bool add) {
  (void)Settings::update(server(app), [&](Settings& s) {
    // Removing every copy before the optional append leaves the key in the list at most once.
    std::erase(s.voiceWithdrawAccounts, key);
    if (add) s.voiceWithdrawAccounts.push_back(key);
  });
}

// Converts the older single-account fields to entries in the list. A pending flag with nobody
// signed in is dropped. For example, list {"b"}, voiceWithdrawAccount "B " and signed-in key "a"
// append "b" and "a", then sort and unique give {"a","b"}.
void migrate_pending(const framework::App& app, const std::optional<std::string>& signed_in_key) {
  (void)Settings::update(server(app), [&](Settings& s) {
    auto& list = s.voiceWithdrawAccounts;
    if (!s.voiceWithdrawAccount.empty()) {
      list.push_back(account_key(s.voiceWithdrawAccount));
      s.voiceWithdrawAccount.clear();
    }
    if (s.voiceWithdrawPending) {
      s.voiceWithdrawPending = false;
      if (signed_in_key) list.push_back(*signed_in_key);
    }
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
  });
}

bool pending_here(const framework::App& app) {
  const auto email = servidor::session_email(server(app));
  return email && listed(app, account_key(*email));
}

// Uses the given account snapshot for the call, so a session change during the request does not
// alter which token is sent. Any failure or non-200 status becomes NO_CONNECTION, and only a 200
// removes the key from the list.
std::expected<Json, std::string> withdraw_on_server(const framework::App& app, const SignedIn& account) {
  auto reply = servidor::session_call(server(app), account, "vozretiro", Json::object());
  if (!reply || reply->first != 200) return std::unexpected(std::string(NO_CONNECTION));
  mark_withdrawal(app, account_key(account.email), false);
  return std::move(reply->second);
}

std::expected<Json, std::string> withdraw_on_server(const framework::App& app) {
  const auto account = servidor::session_account(server(app));
  if (!account) return std::unexpected(std::string(SIGN_IN));
  return withdraw_on_server(app, *account);
}

// The migration runs on every start. The exchange returns true when a loop is already running, and
// the pending work is then left to that loop.
void start(const framework::App& app) {
  const auto email = servidor::session_email(server(app));
  migrate_pending(app, email ? std::optional(account_key(*email)) : std::nullopt);
  if (list_empty(app)) return;
  if (RETRYING.exchange(true)) return;
  std::thread(retry_loop, app).detach();
}

void signed_out(const framework::App& app) {
  // Writes only when the flag is on, so signing out does not rewrite the file needlessly.
  if (Settings::load(server(app)).voiceDonation) set_local(app, false);
}

// For a listed account, the pending withdrawal is tried again instead of asking the server for the
// state; if it fails again, the pending reply is shown rather than an error.
std::expected<Json, std::string> voice_status(const framework::App& app) {
  const auto account = servidor::session_account(server(app));
  if (!account) return std::unexpected(std::string(SIGN_IN));
  if (listed(app, account_key(account->email))) {
    auto sent = withdraw_on_server(app, *account);
    return sent ? std::move(*sent) : withdrawn_pending();
  }
  auto reply = servidor::session_call(server(app), *account, "voz", std::nullopt);
  if (!reply || reply->first != 200) return std::unexpected(std::string(NO_CONNECTION));
  const auto& state = reply->second;
  // A non-object reply, a missing key or a non-boolean "aceptado" all count as not accepted.
  const auto it = state.is_object() ? state.find("aceptado") : state.end();
  const bool accepted = it != state.end() && it->is_boolean() && it->get<bool>();
  if (accepted != Settings::load(server(app)).voiceDonation) set_local(app, accepted);
  return std::move(reply->second);
}

std::expected<Json, std::string> voice_withdraw(const framework::App& app) {
  // The local flag is turned off before the account is checked, so it goes off even when the call
  // then fails with SIGN_IN.
  if (Settings::load(server(app)).voiceDonation) set_local(app, false);
  const auto account = servidor::session_account(server(app));
  if (!account) return std::unexpected(std::string(SIGN_IN));
  mark_withdrawal(app, account_key(account->email), true);
  auto sent = withdraw_on_server(app, *account);
  if (sent) return std::move(*sent);
  start(app);
  return withdrawn_pending();
}

}  // namespace zentar::desktop::voz
