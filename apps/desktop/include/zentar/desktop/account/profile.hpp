#pragma once
// The signed-in account's folder under the configuration folder: its
// dictionary, its templates and its part of the settings.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zentar/desktop/account/servidor.hpp"
#include "zentar/text/templates.hpp"
#include "zentar/text/user.hpp"

namespace zentar::desktop::profile {

inline constexpr std::string_view kSignInToSave = "Entre con su cuenta para guardar.";
inline constexpr std::string_view kSaveDictionaryFailed = "No se pudo guardar el diccionario.";
inline constexpr std::string_view kSaveTemplatesFailed = "No se pudieron guardar las plantillas.";

// The 16 hexadecimal digits naming an account: the first 8 bytes of
// SHA-256("cuenta:" + the e-mail trimmed and lower-cased).
std::string account_key(std::string_view email);

// <config>/cuentas/<key> of the signed-in account; none when nobody is signed
// in or the configuration folder is unknown. Creates nothing.
std::optional<std::filesystem::path> account_dir(const App& app);
// The account folder, made private first (every level created 0700, none a
// link or someone else's): where anything of the account is written. The
// error is kSignInToSave when nobody is signed in, else a short English reason.
std::expected<std::filesystem::path, std::string> private_account_dir(const App& app);
// The account folder to read from; none when nobody is signed in, or when it
// exists but is not a private folder of ours (it then reads as empty). A
// missing folder is not created.
std::optional<std::filesystem::path> readable_account_dir(const App& app);

// The account's lists, normalised; empty when nobody is signed in or the file
// is unusable.
std::vector<text::user::UserEntry> load(const App& app);
std::vector<text::templates::Template> load_templates(const App& app);

// Normalise, write, and give back the normalised list, or the user's error.
std::expected<std::vector<text::user::UserEntry>, std::string> save(const App& app,
                                                                     std::span<const text::user::UserEntry> entries);
std::expected<std::vector<text::templates::Template>, std::string> save_templates(
    const App& app, std::span<const text::templates::Template> templates);

// Writes one file into the account folder, atomically. A file of that name
// that no longer reads as `name` should is kept beside it as ".danado" first.
std::expected<void, std::string> write(const App& app, std::string_view name, std::string_view bytes);

// Run by the account session once a sign-in is stored: sets up the folder of
// an account new to this computer; the first one also takes over the
// dictionary and templates kept from before accounts existed.
void adopt_older_files(const App& app);

// The list file forms: pretty, "[]" when empty, no final line break.
std::string file_text(std::span<const text::user::UserEntry> entries);
std::string file_text(std::span<const text::templates::Template> templates);

}  // namespace zentar::desktop::profile
