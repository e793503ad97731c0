/*
 * Reads and writes preferences in two places: settings.json in the config folder for this
 * computer, and preferencias.json in the signed-in account's folder for specialty and onboarded.
 * load merges them, the account file winning, and save writes both; update runs load, a change and
 * save under one process-wide mutex. Parsing is strict: a field of the wrong type rejects the
 * whole file.
 */
#include "zentar/desktop/account/settings.hpp"

#include <mutex>

#include "files.hpp"
#include "zentar/core/folders.hpp"
#include "zentar/desktop/account/profile.hpp"
#include "zentar/text/records.hpp"

namespace zentar::desktop {

namespace fs = std::filesystem;
using base::json::Json;

namespace settings {

std::optional<fs::path> path(const App& app) {
  if (app.folders.config.empty()) return std::nullopt;
  return app.folders.config / "settings.json";
}

// voiceWithdrawPending is written only when true and voiceWithdrawAccount only when non-empty, so
// a default Settings has neither key.
Json to_json(const Settings& s) {
  Json j = Json::object();
  j["advancedSpelling"] = s.advancedSpelling;
  j["specialty"] = text::records::to_json(s.specialty);
  j["onboarded"] = s.onboarded;
  j["voiceDonation"] = s.voiceDonation;
  j["voiceWithdrawAccounts"] = Json::array();
  for (const auto& a : s.voiceWithdrawAccounts) j["voiceWithdrawAccounts"].push_back(a);
  if (s.voiceWithdrawPending) j["voiceWithdrawPending"] = true;
  if (!s.voiceWithdrawAccount.empty()) j["voiceWithdrawAccount"] = s.voiceWithdrawAccount;
  return j;
}

Json to_json(const AccountSettings& a) {
  Json j = Json::object();
  j["specialty"] = text::records::to_json(a.specialty);
  j["onboarded"] = a.onboarded;
  return j;
}

namespace {

std::expected<Json, std::string> parse_object(std::string_view text) {
  auto j = base::json::parse_strict(text);
  if (!j) return std::unexpected(j.error());
  if (!j->is_object()) return std::unexpected("not a JSON object");
  return j;
}

// A missing key leaves `out` at its default; only a present non-boolean is an error.
std::expected<void, std::string> read_bool(const Json& j, const char* key, bool& out) {
  auto it = j.find(key);
  if (it == j.end()) return {};
  if (!it->is_boolean()) return std::unexpected(std::string(key) + " is not a boolean");
  out = it->get<bool>();
  return {};
}

}  // namespace

// Absent keys keep the defaults; a present key of the wrong type fails the whole parse with an
// error naming it.
std::expected<Settings, std::string> parse(std::string_view text) {
  auto j = parse_object(text);
  if (!j) return std::unexpected(j.error());
  Settings s;
  for (auto [key, field] : {std::pair{"advancedSpelling", &s.advancedSpelling}, std::pair{"onboarded", &s.onboarded},
                            std::pair{"voiceDonation", &s.voiceDonation},
                            std::pair{"voiceWithdrawPending", &s.voiceWithdrawPending}}) {
    if (auto r = read_bool(*j, key, *field); !r) return std::unexpected(r.error());
  }
  if (auto it = j->find("specialty"); it != j->end()) {
    auto sp = text::records::specialty_from_json(*it);
    if (!sp) return std::unexpected(sp.error());
    s.specialty = *sp;
  }
  if (auto it = j->find("voiceWithdrawAccounts"); it != j->end()) {
    if (!it->is_array()) return std::unexpected("voiceWithdrawAccounts is not a list");
    for (const auto& a : *it) {
      if (!a.is_string()) return std::unexpected("voiceWithdrawAccounts holds a non-string");
      s.voiceWithdrawAccounts.push_back(a.get<std::string>());
    }
  }
  if (auto it = j->find("voiceWithdrawAccount"); it != j->end()) {
    if (!it->is_string()) return std::unexpected("voiceWithdrawAccount is not a string");
    s.voiceWithdrawAccount = it->get<std::string>();
  }
  return s;
}

// Unlike parse, specialty is required, so "{}" is not a usable account file and keep_if_damaged
// sets it aside.
std::expected<AccountSettings, std::string> parse_account(std::string_view text) {
  auto j = parse_object(text);
  if (!j) return std::unexpected(j.error());
  AccountSettings a;
  auto it = j->find("specialty");
  if (it == j->end()) return std::unexpected("specialty is missing");
  auto sp = text::records::specialty_from_json(*it);
  if (!sp) return std::unexpected(sp.error());
  a.specialty = *sp;
  if (auto r = read_bool(*j, "onboarded", a.onboarded); !r) return std::unexpected(r.error());
  return a;
}

std::string file_text(const Settings& s) { return base::json::pretty(to_json(s)); }
std::string file_text(const AccountSettings& a) { return base::json::pretty(to_json(a)); }

std::string get_settings(const App& app) { return base::json::compact(to_json(Settings::load(app))); }

}  // namespace settings

namespace {

std::optional<AccountSettings> read_account(const fs::path& file) {
  auto text = files::read(file);
  if (!text) return std::nullopt;
  auto a = settings::parse_account(*text);
  if (!a) return std::nullopt;
  return *a;
}

std::expected<void, std::string> write_account(const fs::path& file, const AccountSettings& a) {
  files::keep_if_damaged(file, [](const std::string& t) { return settings::parse_account(t).has_value(); });
  return files::replace(file, settings::file_text(a));
}

// Created on first use; a holder that failed cannot poison it, since the
// lock is released by its guard whatever happens.
std::mutex& one() {
  static std::mutex m;
  return m;
}

}  // namespace

// No config folder, an unreadable file or a failed parse all give default Settings.
Settings Settings::load_computer(const App& app) {
  auto p = settings::path(app);
  if (!p) return {};
  auto text = files::read(*p);
  if (!text) return {};
  return settings::parse(*text).value_or(Settings{});
}

// With a readable account folder, specialty and onboarded come from its file; a missing or
// unusable file forces onboarded to false while specialty keeps the computer's value.
Settings Settings::load(const App& app) {
  Settings s = load_computer(app);
  auto dir = profile::readable_account_dir(app);
  if (!dir) return s;
  if (auto a = read_account(*dir / "preferencias.json")) {
    s.specialty = a->specialty;
    s.onboarded = a->onboarded;
  } else {
    s.onboarded = false;
  }
  return s;
}

// Both files are attempted even after one fails, since each new result is computed before `&& ok`;
// any failure gives kSaveSettingsFailed. The account file is written only when someone is signed
// in.
std::expected<void, std::string> Settings::save(const Settings& s, const App& app) {
  bool ok = true;
  if (auto p = settings::path(app)) {
    const bool folder = core::folders::make_private(app.folders.config).has_value();
    if (folder) files::keep_if_damaged(*p, [](const std::string& t) { return settings::parse(t).has_value(); });
    ok = folder && files::replace(*p, settings::file_text(s)).has_value() && ok;
  }
  if (profile::account_dir(app)) {
    auto dir = profile::private_account_dir(app);
    ok = dir && write_account(*dir / "preferencias.json", AccountSettings{s.specialty, s.onboarded}).has_value() && ok;
  }
  if (!ok) return std::unexpected(std::string(kSaveSettingsFailed));
  return {};
}

// Held across load and save so two updates cannot both read the old state and the second overwrite
// the first's change.
std::expected<void, std::string> Settings::update(const App& app, const std::function<void(Settings&)>& change) {
  std::lock_guard lock(one());
  Settings s = load(app);
  change(s);
  return save(s, app);
}

// Writes the account's preferences only if none exist, seeded from this computer's settings; a
// computer with onboarded true gives true to the first account and false to any later one.
void Settings::adopt_for_account(const App& app, bool first) {
  auto dir = profile::private_account_dir(app);
  if (!dir) return;
  const fs::path file = *dir / "preferencias.json";
  std::error_code ec;
  if (fs::symlink_status(file, ec).type() != fs::file_type::not_found) return;
  const Settings computer = load_computer(app);
  (void)files::replace(file, settings::file_text(AccountSettings{computer.specialty, first && computer.onboarded}));
}

}  // namespace zentar::desktop
