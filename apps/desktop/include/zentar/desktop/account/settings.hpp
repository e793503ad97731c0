#pragma once
// The computer's settings ("settings.json") with the signed-in account's
// specialty and onboarding state ("preferencias.json") laid over them. Nothing
// is cached: every reader loads the file again; every change is one locked
// load, change and save.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zentar/base/json.hpp"
#include "zentar/desktop/account/servidor.hpp"
#include "zentar/text/user.hpp"

namespace zentar::desktop {

// The account's part of the settings.
struct AccountSettings {
  text::user::Specialty specialty = text::user::Specialty::Medicine;
  bool onboarded = false;
};

struct Settings {
  bool advancedSpelling = true;
  text::user::Specialty specialty = text::user::Specialty::Medicine;
  bool onboarded = false;
  bool voiceDonation = false;
  std::vector<std::string> voiceWithdrawAccounts;
  bool voiceWithdrawPending = false;  // older form, written only when true
  std::string voiceWithdrawAccount;   // older form, written only when not empty

  bool operator==(const Settings&) const = default;

  // "settings.json" alone; the defaults when it is unusable.
  static Settings load_computer(const App& app);
  // The computer's record with the signed-in account's part laid over it.
  static Settings load(const App& app);
  // Writes "settings.json", then, when signed in, "preferencias.json"; one
  // failing does not stop the other. The error is the user's sentence.
  static std::expected<void, std::string> save(const Settings& settings, const App& app);
  // Load, change, save under one process-wide lock; the save happens even
  // when the change left the record as it was.
  static std::expected<void, std::string> update(const App& app, const std::function<void(Settings&)>& change);
  // Writes the signed-in account's "preferencias.json" when nothing of that
  // name exists yet: the computer's specialty, and its onboarding state only
  // for the first account on the computer. Failures are ignored.
  static void adopt_for_account(const App& app, bool first);
};

inline constexpr std::string_view kSaveSettingsFailed = "No se pudo guardar la configuración.";

namespace settings {

// The configuration folder joined with "settings.json"; none when unknown.
std::optional<std::filesystem::path> path(const App& app);

base::json::Json to_json(const Settings& settings);
base::json::Json to_json(const AccountSettings& account);
// Strict reading: a missing key takes its default; a wrong type, null, an
// unknown specialty, a repeated key, a byte-order mark or trailing text fail.
std::expected<Settings, std::string> parse(std::string_view text);
// As above; `specialty` is required.
std::expected<AccountSettings, std::string> parse_account(std::string_view text);

// The file form: pretty, two spaces, no line break after the closing brace.
std::string file_text(const Settings& settings);
std::string file_text(const AccountSettings& account);

// The reply of `get_settings`: `Settings::load` as compact JSON.
std::string get_settings(const App& app);

}  // namespace settings
}  // namespace zentar::desktop
