/*
 * Maps a signed-in e-mail to a per-account folder under the config folder's "cuentas" and reads
 * and writes that account's dictionary and template lists there. account_dir only computes the
 * path, private_account_dir also makes it private, and readable_account_dir skips that step while
 * the folder is absent. Loads fall back to an empty list on any failure; saves normalise first and
 * set a damaged file aside before replacing it. adopt_older_files moves config-folder files into
 * the first account's folder.
 */
#include "zentar/desktop/account/profile.hpp"

#include <sodium.h>

#include "files.hpp"
#include "zentar/base/unicode.hpp"
#include "zentar/core/folders.hpp"
#include "zentar/desktop/account/settings.hpp"
#include "zentar/text/records.hpp"

namespace zentar::desktop::profile {

namespace fs = std::filesystem;
namespace records = text::records;
using text::templates::Template;
using text::user::UserEntry;

std::string account_key(std::string_view email) {
  const std::string key = "cuenta:" + base::unicode::to_lower(base::unicode::trim(email));
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(key.data()), key.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 8; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

std::optional<fs::path> account_dir(const App& app) {
  auto email = servidor::session_email(app);
  if (!email) return std::nullopt;
  if (app.folders.config.empty()) return std::nullopt;
  return app.folders.config / "cuentas" / account_key(*email);
}

// The path is returned only after the account folder is made private relative to the config
// folder; without a signed-in account the error is kSignInToSave.
std::expected<fs::path, std::string> private_account_dir(const App& app) {
  auto dir = account_dir(app);
  if (!dir) return std::unexpected(std::string(kSignInToSave));
  // A linked "cuentas" would put the account's lists wherever it points.
  if (auto ok = core::folders::make_private(app.folders.config, dir->lexically_relative(app.folders.config)); !ok)
    return std::unexpected(ok.error());
  return *dir;
}

// A folder that does not exist yet is returned unchecked, so reads find no file without creating
// anything; an existing one must pass the privacy check.
std::optional<fs::path> readable_account_dir(const App& app) {
  auto dir = account_dir(app);
  if (!dir) return std::nullopt;
  std::error_code ec;
  if (fs::symlink_status(*dir, ec).type() == fs::file_type::not_found) return dir;  // nothing to read yet
  if (!private_account_dir(app)) return std::nullopt;
  return dir;
}

std::string file_text(std::span<const UserEntry> entries) { return base::json::pretty(records::to_json(entries)); }
std::string file_text(std::span<const Template> templates) { return base::json::pretty(records::to_json(templates)); }

namespace {

// No readable folder, no file or a parse error all yield an empty list; the return type is the
// value type of what parse returns.
template <class Parse>
auto load_list(const App& app, const char* name, Parse parse) -> std::remove_cvref_t<decltype(parse(std::string_view{}).value())> {
  auto dir = readable_account_dir(app);
  if (!dir) return {};
  auto text = files::read(*dir / name);
  if (!text) return {};
  auto list = parse(*text);
  if (!list) return {};
  return std::move(*list);
}

// Whether a file's bytes still read as the list its name holds.
bool usable(std::string_view name, std::string_view text) {
  if (name == "diccionario.json") return records::parse_entries(text).has_value();
  if (name == "plantillas.json") return records::parse_templates(text).has_value();
  if (name == "preferencias.json") return settings::parse_account(text).has_value();
  // Names without a parser count as usable, so write never sets them aside.
  return true;
}

}  // namespace

std::vector<UserEntry> load(const App& app) {
  auto list = load_list(app, "diccionario.json", records::parse_entries);
  return text::user::normalize(list);
}

std::vector<Template> load_templates(const App& app) {
  auto list = load_list(app, "plantillas.json", records::parse_templates);
  return text::templates::normalize(list);
}

std::expected<void, std::string> write(const App& app, std::string_view name, std::string_view bytes) {
  auto dir = private_account_dir(app);
  if (!dir) return std::unexpected(dir.error());
  const fs::path file = *dir / std::string(name);
  // The old bytes are kept under a ".danado" name only when they no longer parse as this name's
  // list.
  files::keep_if_damaged(file, [&](const std::string& t) { return usable(name, t); });
  return files::replace(file, bytes);
}

namespace {

// The operating system's reason stays in the low-level error; the page gets
// the sentence, except when nobody is signed in.
template <class List>
std::expected<List, std::string> saved(const App& app, const char* name, List list, std::string_view failed) {
  auto w = write(app, name, file_text(std::span(list)));
  if (!w) {
    if (w.error() == kSignInToSave) return std::unexpected(w.error());
    return std::unexpected(std::string(failed));
  }
  return list;
}

}  // namespace

// Returns the normalised list that was written, so the caller holds what the file now has.
std::expected<std::vector<UserEntry>, std::string> save(const App& app, std::span<const UserEntry> entries) {
  return saved(app, "diccionario.json", text::user::normalize(entries), kSaveDictionaryFailed);
}

std::expected<std::vector<Template>, std::string> save_templates(const App& app, std::span<const Template> templates) {
  return saved(app, "plantillas.json", text::templates::normalize(templates), kSaveTemplatesFailed);
}

// Runs only while the account folder is absent. The first account, found when "cuentas" is missing
// or empty, takes the dictionary and templates by rename; later accounts get preferences only. A
// source that is not a regular file, or an existing target, is left alone.
void adopt_older_files(const App& app) {
  auto dir = account_dir(app);
  if (!dir || app.folders.config.empty()) return;
  const fs::path& config = app.folders.config;
  std::error_code ec;
  if (fs::is_directory(*dir, ec)) return;
  bool first = true;
  {
    fs::directory_iterator it(config / "cuentas", ec);
    if (!ec && it != fs::directory_iterator()) first = false;
  }
  if (!private_account_dir(app)) return;
  Settings::adopt_for_account(app, first);
  if (!first) return;
  for (const char* name : {"diccionario.json", "plantillas.json"}) {
    const fs::path from = config / name;
    const fs::path to = *dir / name;
    if (!fs::is_regular_file(fs::symlink_status(from, ec))) continue;
    if (fs::symlink_status(to, ec).type() != fs::file_type::not_found) continue;
    fs::create_directories(*dir, ec);
    fs::rename(from, to, ec);
  }
}

}  // namespace zentar::desktop::profile
