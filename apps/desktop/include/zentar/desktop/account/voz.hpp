#pragma once
// Voice donation: the account's donation state as the product server reports
// it, and its withdrawal. A withdrawal is listed in the settings before it is
// sent, so it survives being offline and restarts; a background loop sends it
// again every 10 minutes until the server confirms it.
#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "zentar/base/json.hpp"
#include "zentar/desktop/account/session.hpp"
#include "zentar/framework/app.hpp"

namespace zentar::desktop::voz {

using Json = base::json::Json;

inline constexpr std::string_view SIGN_IN = "Entre con su cuenta de Quenlar para usar esta opción.";
inline constexpr std::string_view NO_CONNECTION =
    "No hay conexión con el servidor de Quenlar. Intente de nuevo en unos minutos.";

// True while the retry loop runs: there is at most one.
inline std::atomic<bool> RETRYING{false};

// The managed options of the retry loop; the defaults when none are
// registered. `wait` sleeps between rounds; false ends the loop (tests).
struct Retry {
  std::chrono::seconds every{600};
  std::function<bool(std::chrono::seconds)> wait;
};

// The e-mail trimmed and lower-cased.
std::string account_key(std::string_view email);

// The commands.
std::expected<Json, std::string> voice_status(const framework::App& app);
std::expected<Json, std::string> voice_withdraw(const framework::App& app);

// Moves older settings into the list and starts the retry loop when a
// withdrawal is pending (start-up, and a withdrawal that did not get through).
void start(const framework::App& app);
// The account changed: the local donation flag goes.
void signed_out(const framework::App& app);
// The signed-in account's withdrawal is listed.
bool pending_here(const framework::App& app);
// One withdrawal request for the signed-in account, or for the account read
// earlier: sent with its token, and only its entry leaves the list.
std::expected<Json, std::string> withdraw_on_server(const framework::App& app);
std::expected<Json, std::string> withdraw_on_server(const framework::App& app, const SignedIn& account);
// The state answered while a withdrawal has not reached the server.
Json withdrawn_pending();
// Removes the key from the list, then appends it when `add`.
void mark_withdrawal(const framework::App& app, const std::string& key, bool add);
void migrate_pending(const framework::App& app, const std::optional<std::string>& signed_in_key);
void set_local(const framework::App& app, bool accepted);

}  // namespace zentar::desktop::voz
