/*
 * Registers the desktop commands on the framework App in five groups. Each handler decodes its
 * arguments from the invocation's JSON, reaches the app's services through framework state, and
 * returns JSON or an error text. Where an optional service is not registered, the handler answers
 * from empty_services instead. Changes to settings, the dictionary and templates tell the
 * dictation controller or language tool only after the save succeeds. armed_text cuts text sent
 * for arming to a character limit before it reaches the controller.
 */
#include "zentar/desktop/app/commands.hpp"

#include "services.hpp"

#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

#include "zentar/base/unicode.hpp"
#include "zentar/base/utf8.hpp"
#include "zentar/desktop/componentes/actualizacion.hpp"
#include "zentar/desktop/componentes/componentes.hpp"
#include "zentar/desktop/dictation/dictation.hpp"
#include "zentar/desktop/grabacion/grabacion.hpp"
#include "zentar/desktop/app/empty_services.hpp"
#include "zentar/desktop/app/permissions.hpp"
#include "zentar/desktop/dictation/mic_test.hpp"
#include "zentar/desktop/account/profile.hpp"
#include "zentar/desktop/account/settings.hpp"
#include "zentar/desktop/account/voz.hpp"
#include "zentar/desktop/sidecar/sidecar.hpp"
#include "zentar/inject/desktop.hpp"
#include "zentar/text/commands.hpp"
#include "zentar/text/records.hpp"

namespace zentar::desktop {
namespace {

using base::json::Json;
using framework::CommandResult;
using framework::Invocation;
template <class T>
using Arg = std::expected<T, std::string>;

const desktop::App& server(const Invocation& inv) { return inv.app->state<desktop::App>(); }

// Builds the error alternative of a CommandResult from a message.
CommandResult fail(std::string_view text) { return std::unexpected(std::string(text)); }

// Whether the service behind a command is registered; without it the
// command answers from empty_services.
template <class T>
bool has(const Invocation& inv) {
  return inv.app->try_state<T>() != nullptr;
}

// A required member of any JSON type, for the decoders of records.
Arg<Json> member(const Invocation& inv, std::string_view key) {
  const auto it = inv.args.find(std::string(key));
  if (it == inv.args.end()) return std::unexpected(inv.bad_arg(key, "missing required key " + std::string(key)));
  return *it;
}

Arg<std::vector<text::user::UserEntry>> entries_arg(const Invocation& inv, std::string_view key) {
  auto value = member(inv, key);
  // An error from member is passed on as is, while a decoding error is wrapped with the key's
  // name.
  if (!value) return std::unexpected(value.error());
  auto entries = text::records::entries_from_json(*value);
  if (!entries) return std::unexpected(inv.bad_arg(key, entries.error()));
  return entries;
}

Arg<std::vector<text::templates::Template>> templates_arg(const Invocation& inv, std::string_view key) {
  auto value = member(inv, key);
  if (!value) return std::unexpected(value.error());
  auto templates = text::records::templates_from_json(*value);
  if (!templates) return std::unexpected(inv.bad_arg(key, templates.error()));
  return templates;
}

// An unsigned integer, neither negative nor with a fraction.
Arg<std::optional<std::uint32_t>> count_arg(const Invocation& inv, std::string_view key) {
  const auto it = inv.args.find(std::string(key));
  if (it == inv.args.end() || it->is_null()) return std::optional<std::uint32_t>{};
  if (!it->is_number_unsigned() || it->get<std::uint64_t>() > UINT32_MAX)
    return std::unexpected(inv.bad_arg(key, "expected an unsigned 32-bit integer"));
  return std::optional(it->get<std::uint32_t>());
}

// One malformed filter, or one non-string extension, rejects the whole list.
Arg<std::vector<framework::DialogFilter>> filters_arg(const Invocation& inv) {
  auto value = member(inv, "filters");
  if (!value) return std::unexpected(value.error());
  if (!value->is_array()) return std::unexpected(inv.bad_arg("filters", "expected an array"));
  std::vector<framework::DialogFilter> filters;
  for (const auto& f : *value) {
    if (!f.is_object() || !f.contains("name") || !f["name"].is_string() || !f.contains("extensions") ||
        !f["extensions"].is_array())
      return std::unexpected(inv.bad_arg("filters", "each filter needs a name and a list of extensions"));
    framework::DialogFilter filter{.name = f["name"].get<std::string>(), .extensions = {}};
    for (const auto& e : f["extensions"]) {
      if (!e.is_string()) return std::unexpected(inv.bad_arg("filters", "extensions are strings"));
      filter.extensions.push_back(e.get<std::string>());
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

// Runs `work` once every argument decoded; the first argument error answers.
#define ZENTAR_ARG(var, expr)                              \
  auto var = (expr);                                       \
  if (!var) return std::unexpected(std::move(var.error()))

// Does nothing when no dictation controller is registered.
void reload(const Invocation& inv) {
  if (const auto* controller = inv.app->try_state<dictation::Controller>())
    controller->send(dictation::msg::Reload{});
}

// A successful save answers with JSON null; a failed one answers with the save's message.
CommandResult saved_setting(std::expected<void, std::string> saved) {
  if (!saved) return std::unexpected(saved.error());
  return Json(nullptr);
}

// The arguments shared by recording_text, save_recording and write_recording.
struct TextArgs {
  std::string which;
  std::vector<std::string> names;
  bool times = false;
};

// All three members are required, and the first missing or mistyped one is reported.
Arg<TextArgs> text_args(const Invocation& inv) {
  ZENTAR_ARG(which, inv.arg<std::string>("which"));
  ZENTAR_ARG(names, inv.arg<std::vector<std::string>>("names"));
  ZENTAR_ARG(times, inv.arg<bool>("times"));
  return TextArgs{std::move(*which), std::move(*names), *times};
}

void install_shell(framework::App& app) {
  app.command("app_info", [](const Invocation& inv) -> CommandResult {
    Json j = Json::object();
    j["name"] = "Quenlar";
    // The version reported comes from the framework's config.
    j["version"] = inv.app->config().version;
    return j;
  });
  app.command("get_settings", [](const Invocation& inv) -> CommandResult {
    return settings::to_json(Settings::load(server(inv)));
  });
  app.command("set_specialty", [](const Invocation& inv) -> CommandResult {
    ZENTAR_ARG(value, member(inv, "specialty"));
    auto specialty = text::records::specialty_from_json(*value);
    if (!specialty) return std::unexpected(inv.bad_arg("specialty", specialty.error()));
    // reload runs only when the update succeeded, and the save's result is returned either way.
    auto saved = Settings::update(server(inv), [&](Settings& s) { s.specialty = *specialty; });
    if (saved) reload(inv);
    return saved_setting(std::move(saved));
  });
  app.command("set_advanced_spelling", [](const Invocation& inv) -> CommandResult {
    ZENTAR_ARG(on, inv.arg<bool>("on"));
    auto saved = Settings::update(server(inv), [&](Settings& s) { s.advancedSpelling = *on; });
    // The language tool is switched only after the new value is saved.
    if (saved) services::switch_language_tool(*inv.app, *on);
    return saved_setting(std::move(saved));
  });
  app.command("finish_onboarding", [](const Invocation& inv) -> CommandResult {
    return saved_setting(Settings::update(server(inv), [](Settings& s) { s.onboarded = true; }));
  });
  app.command("spelling_state", [](const Invocation& inv) -> CommandResult {
    // Answers from the sidecar when it is registered, otherwise from empty_services.
    if (has<sidecar::Sidecar>(inv)) return sidecar::spelling_state(*inv.app);
    return Json(empty::spelling_state(*inv.app));
  });
  app.command("test_microphone", [](const Invocation& inv) -> CommandResult {
    mic_test::start(*inv.app);
    return Json(nullptr);
  });
  // Where the pane does not exist the page shows what to do instead.
  app.command("open_microphone_settings", [](const Invocation&) -> CommandResult {
    // A false return means the platform has no such pane, and the page is given kNoMicrophonePane.
    if (!inject::desktop()->open_settings(kMicrophoneSettings)) return fail(kNoMicrophonePane);
    return Json(nullptr);
  });
  app.command("open_accessibility_settings", [](const Invocation&) -> CommandResult {
    if (!inject::desktop()->open_settings(kAccessibilitySettings)) return fail(kNoAccessibilityPane);
    return Json(nullptr);
  });
  app.command("open_file_dialog", [](const Invocation& inv) -> CommandResult {
    // The permission check runs before any argument is decoded, so a window without permission
    // gets that error even with bad arguments.
    if (auto allowed = permissions::check_command(permissions::table(), inv.window, inv.command); !allowed)
      return std::unexpected(allowed.error());
    ZENTAR_ARG(title, inv.arg<std::string>("title"));
    ZENTAR_ARG(filters, filters_arg(inv));
    ZENTAR_ARG(name, inv.optional_arg<std::string>("name"));
    framework::OpenDialogOptions options;
    options.title = std::move(*title);
    options.filters = std::move(*filters);
    // An empty name is treated like no name, leaving the dialog's default path unset.
    if (*name && !(*name)->empty()) options.default_path = std::filesystem::path(**name);
    auto chosen = inv.app->open_dialog(options);
    if (!chosen) return std::unexpected(chosen.error());
    // A cancelled dialog or an empty selection gives null; otherwise only the first chosen path is
    // returned.
    if (!*chosen || (*chosen)->empty()) return Json(nullptr);
    return Json((*chosen)->front().string());
  });
  app.command("save_file_dialog", [](const Invocation& inv) -> CommandResult {
    if (auto allowed = permissions::check_command(permissions::table(), inv.window, inv.command); !allowed)
      return std::unexpected(allowed.error());
    ZENTAR_ARG(title, inv.arg<std::string>("title"));
    ZENTAR_ARG(filters, filters_arg(inv));
    ZENTAR_ARG(name, inv.optional_arg<std::string>("name"));
    framework::SaveDialogOptions options;
    options.title = std::move(*title);
    options.filters = std::move(*filters);
    // Without a name the proposed name is empty.
    options.proposed_name = name->value_or("");
    auto chosen = inv.app->save_dialog(options);
    if (!chosen) return std::unexpected(chosen.error());
    // A cancelled dialog gives null.
    if (!*chosen) return Json(nullptr);
    return Json((*chosen)->string());
  });
}

void install_profile(framework::App& app) {
  app.command("voice_commands", [](const Invocation&) -> CommandResult { return text::commands::help_json(); });
  app.command("get_dictionary", [](const Invocation& inv) -> CommandResult {
    return text::records::to_json(profile::load(server(inv)));
  });
  app.command("save_dictionary", [](const Invocation& inv) -> CommandResult {
    ZENTAR_ARG(entries, entries_arg(inv, "entries"));
    auto saved = profile::save(server(inv), *entries);
    if (!saved) return std::unexpected(saved.error());
    reload(inv);
    // Returns what profile::save reports as saved, not the entries that came in.
    return text::records::to_json(*saved);
  });
  app.command("parse_dictionary", [](const Invocation& inv) -> CommandResult {
    ZENTAR_ARG(text, inv.arg<std::string>("text"));
    // parse_dictionary and dictionary_text only convert between text and entries; they read and
    // write no files.
    return text::records::to_json(text::user::from_text(*text));
  });
  app.command("dictionary_text", [](const Invocation& inv) -> CommandResult {
    ZENTAR_ARG(entries, entries_arg(inv, "entries"));
    return Json(text::user::to_text(*entries));
  });
  app.command("get_templates", [](const Invocation& inv) -> CommandResult {
    return text::records::to_json(profile::load_templates(server(inv)));
  });
  app.command("save_templates", [](const Invocation& inv) -> CommandResult {
    ZENTAR_ARG(templates, templates_arg(inv, "templates"));
    auto saved = profile::save_templates(server(inv), *templates);
    if (!saved) return std::unexpected(saved.error());
    reload(inv);
    return text::records::to_json(*saved);
  });
}

void install_dictation(framework::App& app) {
  app.command("engine_status", [](const Invocation& inv) -> CommandResult {
    auto* status = inv.app->try_state<dictation::EngineStatus>();
    // Without a registered EngineStatus, the status comes from empty_services.
    return status != nullptr ? dictation::to_json(status->get()) : empty::engine_status();
  });
  app.command("dictation_paused", [](const Invocation&) -> CommandResult {
    // An acquire load of the shared pause flag.
    return Json(dictation::PAUSED.load(std::memory_order_acquire));
  });
  app.command("arm_text", [](const Invocation& inv) -> CommandResult {
    ZENTAR_ARG(text, inv.optional_arg<std::string>("text"));
    // The text is cut by armed_text, so an absent or blank text sends ArmText with no text.
    if (const auto* controller = inv.app->try_state<dictation::Controller>())
      controller->send(dictation::msg::ArmText{commands::armed_text(*text)});
    return Json(nullptr);
  });
  app.command("last_dictation", [](const Invocation&) -> CommandResult {
    auto last = dictation::last_dictation();
    return last ? Json(std::move(*last)) : Json(nullptr);
  });
  app.command("long_status", [](const Invocation&) -> CommandResult {
    auto status = dictation::long_status();
    return status ? dictation::to_json(*status) : Json(nullptr);
  });
  app.command("cancel_long", [](const Invocation& inv) -> CommandResult {
    dictation::cancel_long(*inv.app);
    return Json(nullptr);
  });
}

void install_recordings(framework::App& app) {
  // Runs asynchronously. Arguments are decoded before the service check, so a bad argument is
  // reported even when recordings are unavailable.
  app.async_command("start_recording", [](const Invocation& inv) -> CommandResult {
    ZENTAR_ARG(path, inv.arg<std::string>("path"));
    ZENTAR_ARG(speakers, inv.arg<bool>("speakers"));
    ZENTAR_ARG(count, count_arg(inv, "count"));
    ZENTAR_ARG(precise, inv.arg<bool>("precise"));
    if (!has<grabacion::Recordings>(inv)) return fail(empty::kRecordingsUnavailable);
    auto started = grabacion::start_recording(*inv.app, *path, *speakers, *count, *precise);
    if (!started) return std::unexpected(started.error());
    return Json(nullptr);
  });
  app.command("recording_status", [](const Invocation& inv) -> CommandResult {
    if (!has<grabacion::Recordings>(inv)) return empty::recording_status();
    const auto [job, summary] = grabacion::recording_status(*inv.app);
    // The reply is a two-element array: the job first, then the summary.
    return Json::array({grabacion::to_json(job), grabacion::to_json(summary)});
  });
  app.command("recording_text", [](const Invocation& inv) -> CommandResult {
    ZENTAR_ARG(a, text_args(inv));
    if (!has<grabacion::Recordings>(inv)) return fail(empty::kNoTranscript);
    auto text = grabacion::recording_text(*inv.app, a->which, a->names, a->times);
    if (!text) return std::unexpected(text.error());
    return Json(std::move(*text));
  });
  app.command("save_recording", [](const Invocation& inv) -> CommandResult {
    ZENTAR_ARG(path, inv.arg<std::string>("path"));
    ZENTAR_ARG(a, text_args(inv));
    if (!has<grabacion::Recordings>(inv)) return fail(empty::kNoTranscript);
    auto saved = grabacion::save_recording(*inv.app, std::filesystem::path(*path), a->which, a->names, a->times);
    if (!saved) return std::unexpected(saved.error());
    return Json(nullptr);
  });
  app.command("write_recording", [](const Invocation& inv) -> CommandResult {
    ZENTAR_ARG(a, text_args(inv));
    if (!has<grabacion::Recordings>(inv)) return fail(empty::kNoTranscript);
    auto written = grabacion::write_recording(*inv.app, a->which, a->names, a->times);
    if (!written) return std::unexpected(written.error());
    return Json(nullptr);
  });
  app.command("recording_speakers", [](const Invocation& inv) -> CommandResult {
    // Without the recordings service there are 0 speakers.
    if (!has<grabacion::Recordings>(inv)) return Json(0);
    return Json(grabacion::recording_speakers(*inv.app));
  });
  app.command("start_summary", [](const Invocation& inv) -> CommandResult {
    ZENTAR_ARG(names, inv.arg<std::vector<std::string>>("names"));
    if (!has<grabacion::Recordings>(inv)) return fail(empty::kNoTranscript);
    auto started = grabacion::start_summary(*inv.app, *names);
    if (!started) return std::unexpected(started.error());
    return Json(nullptr);
  });
  app.command("cancel_summary", [](const Invocation& inv) -> CommandResult {
    // Both cancels do nothing when the service is absent and still answer null.
    if (has<grabacion::Recordings>(inv)) grabacion::cancel_summary(*inv.app);
    return Json(nullptr);
  });
  app.command("cancel_recording", [](const Invocation& inv) -> CommandResult {
    if (has<grabacion::Recordings>(inv)) grabacion::cancel_recording(*inv.app);
    return Json(nullptr);
  });
}

void install_updates_and_voice(framework::App& app) {
  app.command("components_progress", [](const Invocation& inv) -> CommandResult {
    // Without the components service, progress is an empty object.
    if (!has<componentes::Components>(inv)) return Json::object();
    return componentes::components_progress(*inv.app);
  });
  app.command("update_state", [](const Invocation& inv) -> CommandResult {
    if (!has<actualizacion::Updates>(inv)) return empty::update_state();
    return actualizacion::to_json(actualizacion::update_state(*inv.app));
  });
  app.async_command("install_update", [](const Invocation& inv) -> CommandResult {
    if (!has<actualizacion::Updates>(inv)) return fail(empty::kNoUpdate);
    auto installed = actualizacion::install_update(*inv.app);
    if (!installed) return std::unexpected(installed.error());
    return Json(nullptr);
  });
  app.async_command("voice_status", [](const Invocation& inv) -> CommandResult { return voz::voice_status(*inv.app); });
  app.async_command("voice_withdraw",
                    [](const Invocation& inv) -> CommandResult { return voz::voice_withdraw(*inv.app); });
  // voice_accept always answers with kVoiceUnavailable.
  app.async_command("voice_accept", [](const Invocation&) -> CommandResult { return fail(kVoiceUnavailable); });
}

}  // namespace

namespace commands {

// Keeps at most kArmTextChars code points. With a limit of 2, "ñx y" keeps the three bytes of
// "ñx".
std::optional<std::string> armed_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::size_t end = 0;
  // utf8::next moves end one code point at a time, so substr never splits a multibyte character.
  for (std::size_t n = 0; n < kArmTextChars && end < text->size(); ++n) (void)base::utf8::next(*text, end);
  std::string kept = text->substr(0, end);
  // Text that is empty or only whitespace after the cut counts as no text.
  if (base::unicode::trim(kept).empty()) return std::nullopt;
  return kept;
}

}  // namespace commands

// The groups are registered in this order on every start.
void install_commands(framework::App& app) {
  install_shell(app);
  install_profile(app);
  install_dictation(app);
  install_recordings(app);
  install_updates_and_voice(app);
}

}  // namespace zentar::desktop
