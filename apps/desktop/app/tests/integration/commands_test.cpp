// Every command of the table called as the pages call it, through the page
// bridge: its arguments, the shape of its answer, its Spanish errors, and the
// framework's argument errors for missing keys and wrong types.
#include <gtest/gtest.h>
#include <httplib.h>

#include <set>
#include <thread>

#include "zentar/audio/sim.hpp"
#include "zentar/desktop/componentes/actualizacion.hpp"
#include "zentar/desktop/app/commands.hpp"
#include "zentar/desktop/componentes/componentes.hpp"
#include "zentar/desktop/dictation/dictation.hpp"
#include "zentar/desktop/app/empty_services.hpp"
#include "zentar/desktop/grabacion/grabacion.hpp"
#include "zentar/desktop/dictation/mic_test.hpp"
#include "zentar/desktop/account/session.hpp"
#include "zentar/desktop/account/settings.hpp"
#include "zentar/desktop/account/voz.hpp"
#include "zentar/framework/bridge.hpp"
#include "zentar/framework/sim.hpp"
#include "zentar/inject/sim.hpp"
#include "zentar/test_support/files.hpp"
#include "zentar/test_support/product_server.hpp"
#include "zentar/text/commands.hpp"
#include "zentar/text/user.hpp"
#include "page_bridge.hpp"

namespace zentar::desktop {
namespace {

using namespace std::chrono_literals;
using base::json::Json;

// Builds a reply with only the body set; every other field keeps its default.
test_support::Reply ok_reply(std::string body) {
  test_support::Reply r;
  r.body = std::move(body);
  return r;
}

struct Table : ::testing::Test {
  test_support::ProductServer server;
  test_support::TempDir dir;
  // Shared with the app through desktop::App; SetUp signs in, and one test signs out.
  std::shared_ptr<MemorySession> session = std::make_shared<MemorySession>();
  std::shared_ptr<framework::sim::Desktop> screen = std::make_shared<framework::sim::Desktop>();
  // The name and version given here are what the app_info case expects back.
  framework::App app{framework::AppConfig{"com.zentar.test", "Quenlar", "0.1.2", {}}, screen};
  std::shared_ptr<inject::sim::SimDesktop> system = std::make_shared<inject::sim::SimDesktop>();
  std::shared_ptr<inject::Desktop> previous;
  base::Receiver<dictation::Msg> controller;
  page_test::PageBridge pages;

  void SetUp() override {
    // set_desktop returns the desktop it replaces, and TearDown puts that one back.
    previous = inject::set_desktop(system);
    session->sign_in("ana@clinica.co", "tok-ana");
    app.manage(std::make_shared<desktop::App>(
        desktop::App{server.base(), session, nullptr, {}, Folders{dir.path() / "config", dir.path(), dir.path()}}));
    controller = dictation::manage(app);
    grabacion::manage(app);
    app.manage(std::make_shared<componentes::Components>(componentes::Config{}));
    app.manage(std::make_shared<actualizacion::Updates>(actualizacion::Config{}));
    mic_test::Setup mic;
    mic.options.host = std::make_shared<audio::sim::SimHost>();  // no microphone
    app.manage(std::make_shared<mic_test::Setup>(mic));
    voz::Retry retry;
    // Replaces the retry wait with one that returns false at once instead of sleeping.
    retry.wait = [](std::chrono::seconds) { return false; };
    app.manage(std::make_shared<voz::Retry>(retry));
    // Commands are installed only after every service is managed.
    install_commands(app);
    pages.start(app);
  }
  void TearDown() override {
    pages.stop();
    // Polls for up to 1000 × 10 ms = 10 s until no voice retry is marked as running, so the
    // fixture is not torn down under one.
    for (int i = 0; i < 1000 && voz::RETRYING.load(); ++i) std::this_thread::sleep_for(10ms);
    inject::set_desktop(previous);
  }

  // The status and the parsed answer of one call.
  std::pair<int, Json> call(std::string_view command, const std::string& body) { return pages.call(command, body); }

  // Drains only what is already queued; try_recv does not block, so an empty queue gives an empty
  // vector.
  std::vector<dictation::Msg> messages() {
    std::vector<dictation::Msg> out;
    while (auto m = controller.try_recv()) out.push_back(std::move(*m));
    return out;
  }
  // Reads the settings back from the managed desktop::App, so the checks see what the commands
  // stored.
  Settings settings() { return Settings::load(app.state<desktop::App>()); }
};

// A framework argument error names the key and the command.
std::string arg_error(std::string_view key, std::string_view command) {
  // For example, arg_error("on", "set_advanced_spelling") gives "invalid args `on` for command
  // `set_advanced_spelling`".
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`";
}

// Cases leave the error prefix out unless they need it.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
struct Case {
  std::string command;
  std::string body;
  // This is the HTTP status from the bridge. A command's own refusal still answers 200; only an
  // unknown command gets 400.
  int status;
  std::string answer;  // the whole "ok" or "error" member as compact JSON; or
  std::string prefix = {};  // for an error: the start of its text
};

TEST_F(Table, EveryCommandAnswersItsShapeAndItsErrors) {
  // These scripted bodies are what the voice_status and voice_withdraw cases expect to get back
  // unchanged.
  server.script("voz", {ok_reply(R"({"aceptado":true,"desde":null,"dictados":4,"borrado_pendiente":false})")});
  server.script("vozretiro", {ok_reply(R"({"aceptado":false,"desde":null,"dictados":4,"borrado_pendiente":true})")});
  const std::string no_transcript = R"("Todavía no hay una transcripción.")";
  // A shared fragment without braces, spliced into several recording cases so that only the key
  // under test changes.
  const std::string text_args = R"("which":"transcripcion","names":["Dra. Ruiz"],"times":true)";
  // Cases run in order against shared state. For example, the second get_dictionary expects what
  // save_dictionary stored just before it, and rejected set_specialty calls must leave "derecho"
  // in place.
  const std::vector<Case> cases = {
      {"app_info", "{}", 200, R"({"name":"Quenlar","version":"0.1.2"})"},
      {"get_settings", "{}", 200,
       R"({"advancedSpelling":true,"specialty":"medicina","onboarded":false,"voiceDonation":false,"voiceWithdrawAccounts":[]})"},
      {"set_specialty", R"({"specialty":"derecho"})", 200, "null"},
      {"set_specialty", R"({"specialty":"veterinaria"})", 200, "", arg_error("specialty", "set_specialty")},
      {"set_specialty", "{}", 200, "", arg_error("specialty", "set_specialty")},
      {"set_advanced_spelling", R"({"on":false})", 200, "null"},
      {"set_advanced_spelling", R"({"on":"no"})", 200, "", arg_error("on", "set_advanced_spelling")},
      {"finish_onboarding", "{}", 200, "null"},
      {"spelling_state", "{}", 200, R"("off")"},
      {"engine_status", "{}", 200, R"({"kind":"engineLoading"})"},
      {"dictation_paused", "{}", 200, "false"},
      {"test_microphone", "{}", 200, "null"},
      {"open_microphone_settings", "{}", 200, "null"},
      {"open_accessibility_settings", "{}", 200, "null"},
      {"voice_commands", "{}", 200, text::commands::help_json().dump()},
      {"get_dictionary", "{}", 200, "[]"},
      {"save_dictionary", R"({"entries":[{"written":" Omeprazol "},{"spoken":"ecg","written":"ECG"}]})", 200,
       R"([{"spoken":"","written":"Omeprazol"},{"spoken":"ecg","written":"ECG"}])"},
      {"save_dictionary", R"({"entries":[{"spoken":"ecg"}]})", 200, "", arg_error("entries", "save_dictionary")},
      {"save_dictionary", R"({"entries":"Omeprazol"})", 200, "", arg_error("entries", "save_dictionary")},
      {"get_dictionary", "{}", 200, R"([{"spoken":"","written":"Omeprazol"},{"spoken":"ecg","written":"ECG"}])"},
      {"parse_dictionary", R"({"text":""})", 200, "[]"},
      {"parse_dictionary", R"({"text":"ecg\tECG"})", 200, R"([{"spoken":"ecg","written":"ECG"}])"},
      {"parse_dictionary", R"({"text":5})", 200, "", arg_error("text", "parse_dictionary")},
      {"dictionary_text", R"({"entries":[]})", 200, Json(text::user::to_text({})).dump()},
      {"dictionary_text", "{}", 200, "", arg_error("entries", "dictionary_text")},
      {"get_templates", "{}", 200, "[]"},
      {"save_templates", R"({"templates":[{"name":"control","text":"Paciente estable."}]})", 200,
       R"([{"name":"control","text":"Paciente estable."}])"},
      {"save_templates", R"({"templates":[{"name":"control"}]})", 200, "", arg_error("templates", "save_templates")},
      {"get_templates", "{}", 200, R"([{"name":"control","text":"Paciente estable."}])"},
      {"arm_text", R"({"text":"  Declaro que usé IA."})", 200, "null"},
      {"arm_text", R"({"text":null})", 200, "null"},
      {"arm_text", "{}", 200, "null"},
      {"arm_text", R"({"text":["a"]})", 200, "", arg_error("text", "arm_text")},
      {"last_dictation", "{}", 200, "null"},
      {"long_status", "{}", 200, "null"},
      {"cancel_long", "{}", 200, "null"},
      {"start_recording", R"({"path":7,"speakers":false,"precise":false})", 200, "", arg_error("path", "start_recording")},
      {"start_recording", R"({"path":"/x.wav","precise":false})", 200, "", arg_error("speakers", "start_recording")},
      {"start_recording", R"({"path":"/x.wav","speakers":true,"count":-2,"precise":false})", 200, "",
       arg_error("count", "start_recording")},
      {"start_recording", R"({"path":"/x.wav","speakers":true,"count":1.5,"precise":false})", 200, "",
       arg_error("count", "start_recording")},
      {"start_recording", R"({"path":"/x.wav","speakers":true,"count":2})", 200, "",
       arg_error("precise", "start_recording")},
      {"recording_status", "{}", 200, R"([{"kind":"idle"},{"kind":"idle"}])"},
      {"recording_text", "{" + text_args + "}", 200, no_transcript},
      {"recording_text", R"({"which":"transcripcion","times":true})", 200, "", arg_error("names", "recording_text")},
      {"recording_text", R"({"which":"transcripcion","names":[1],"times":true})", 200, "",
       arg_error("names", "recording_text")},
      {"save_recording", R"({"path":"/tmp/t.txt",)" + text_args + "}", 200, no_transcript},
      {"save_recording", "{" + text_args + "}", 200, "", arg_error("path", "save_recording")},
      {"write_recording", "{" + text_args + "}", 200, no_transcript},
      {"write_recording", R"({"which":"transcripcion","names":[],"times":"sí"})", 200, "",
       arg_error("times", "write_recording")},
      {"recording_speakers", "{}", 200, "0"},
      {"start_summary", R"({"names":[]})", 200, no_transcript},
      {"start_summary", R"({"names":"Ana"})", 200, "", arg_error("names", "start_summary")},
      {"cancel_summary", "{}", 200, "null"},
      {"cancel_recording", "{}", 200, "null"},
      {"components_progress", "{}", 200, "{}"},
      {"update_state", "{}", 200, R"({"kind":"upToDate"})"},
      {"install_update", "{}", 200, R"("No hay una actualización pendiente.")"},
      {"voice_status", "{}", 200, R"({"aceptado":true,"desde":null,"dictados":4,"borrado_pendiente":false})"},
      {"voice_withdraw", "{}", 200, R"({"aceptado":false,"desde":null,"dictados":4,"borrado_pendiente":true})"},
      {"voice_accept", "{}", 200, R"("La donación de voz no está disponible.")"},
      {"open_file_dialog", R"({"title":"Abrir grabación","filters":[{"name":"Audio","extensions":["wav","mp3"]}],"name":null})",
       200, R"("/home/ana/consulta.wav")"},
      {"open_file_dialog", R"({"title":"Abrir grabación","filters":[],"name":null})", 200, "null"},
      {"open_file_dialog", R"({"title":"Abrir","filters":[{"name":"Audio"}],"name":null})", 200, "",
       arg_error("filters", "open_file_dialog")},
      {"save_file_dialog", R"({"title":"Guardar","filters":[{"name":"Texto","extensions":["txt"]}],"name":"acta.txt"})",
       200, R"("/home/ana/acta.txt")"},
      {"save_file_dialog", R"({"filters":[],"name":"acta.txt"})", 200, "", arg_error("title", "save_file_dialog")},
      // A command's own refusal above answers 200; an unknown command is the bridge's refusal.
      {"App_Info", "{}", 400, "", "command App_Info not found"},
  };
  // One answer of each kind is queued before any call. The cases expect the first open dialog to
  // return the queued path and the later one to return null.
  screen->queue_open_answer(std::vector<std::filesystem::path>{"/home/ana/consulta.wav"});
  screen->queue_save_answer(std::filesystem::path("/home/ana/acta.txt"));
  std::set<std::string> called;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.body);
    // The body is sent as-is to the page bridge with the main window's cookie.
    const auto [status, answer] = call(c.command, c.body);
    // A wrong status stops the whole table here and dumps the answer, since later cases depend on
    // earlier ones.
    ASSERT_EQ(status, c.status) << answer.dump();
    // The name is recorded before its answer is checked, so the unknown App_Info also counts.
    called.insert(c.command);
    // Without an error member the ok value is compared. An error with no prefix is compared as
    // exact JSON, quotes included, as with no_transcript. Otherwise only the start of the text
    // must match.
    if (!answer.contains("error")) {
      EXPECT_EQ(answer.at("ok").dump(), c.answer);
    } else if (c.prefix.empty()) {
      EXPECT_EQ(answer.at("error").dump(), c.answer);
    } else {
      EXPECT_TRUE(answer.at("error").get<std::string>().starts_with(c.prefix)) << answer.dump();
    }
  }
  // The table holds 18 entries, and the first must start with its group key; {"group": is 9
  // characters long.
  ASSERT_EQ(text::commands::help_json().size(), 18u);
  EXPECT_EQ(text::commands::help_json()[0].dump().substr(0, 9), R"({"group":)");
  // The 37 commands and the two file choosers, each called at least once.
  EXPECT_EQ(called.size(), 37u + 2u + 1u);

  // What the calls did.
  const Settings after = settings();
  // Law comes from the "derecho" call; the rejected "veterinaria" and the missing key left it
  // unchanged.
  EXPECT_EQ(after.specialty, text::user::Specialty::Law);
  // Set by the boolean false call; the string "no" was rejected.
  EXPECT_FALSE(after.advancedSpelling);
  EXPECT_TRUE(after.onboarded);
  // Both settings panes are opened, in the order their cases ran.
  EXPECT_EQ(system->opened(), (std::vector<std::string>{std::string(kMicrophoneSettings),
                                                        std::string(kAccessibilitySettings)}));
  // The second open dialog is recorded even though its case expects null.
  ASSERT_EQ(screen->open_dialogs_shown().size(), 2u);
  EXPECT_EQ(screen->open_dialogs_shown()[0].title, "Abrir grabación");
  EXPECT_EQ(screen->open_dialogs_shown()[0].filters,
            (std::vector<framework::DialogFilter>{{"Audio", {"wav", "mp3"}}}));
  ASSERT_EQ(screen->save_dialogs_shown().size(), 1u);
  EXPECT_EQ(screen->save_dialogs_shown()[0].proposed_name, "acta.txt");
  // Reloads after the specialty, the dictionary and the templates; the armed
  // texts in order; the long text dropped.
  std::vector<std::string> seen;
  for (const auto& m : messages()) {
    if (std::holds_alternative<dictation::msg::Reload>(m)) seen.push_back("reload");
    // A value_or of "-" marks an arm that carried no text. The null case and the missing-key case
    // both arm nothing, while the array case was rejected and sends nothing.
    if (const auto* a = std::get_if<dictation::msg::ArmText>(&m)) seen.push_back("arm:" + a->text.value_or("-"));
    if (const auto* l = std::get_if<dictation::msg::Long>(&m)) seen.push_back(l->paragraphs ? "long" : "long:-");
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"reload", "reload", "reload", "arm:  Declaro que usé IA.", "arm:-", "arm:-",
                                            "long:-"}));
}

// The bubble and review labels are refused by the ACL before any dialog opens, while the main
// window is allowed.
TEST_F(Table, ChoosersOnlyFromTheMainWindow) {
  const Json open_args = Json::parse(R"({"title":"Abrir","filters":[],"name":null})");
  const Json save_args = Json::parse(R"({"title":"Guardar","filters":[],"name":"acta.txt"})");
  for (const char* label : {"bubble", "review"}) {
    EXPECT_EQ(app.invoke_wait(label, "open_file_dialog", open_args).error(), "Command open_file_dialog not allowed by ACL");
    EXPECT_EQ(app.invoke_wait(label, "save_file_dialog", save_args).error(), "Command save_file_dialog not allowed by ACL");
  }
  EXPECT_TRUE(screen->open_dialogs_shown().empty());
  EXPECT_TRUE(screen->save_dialogs_shown().empty());
  // invoke_wait returns a result that converts to true on success.
  EXPECT_TRUE(app.invoke_wait("main", "open_file_dialog", open_args));
  EXPECT_EQ(screen->open_dialogs_shown().size(), 1u);
}

TEST_F(Table, SettingsPanesThatDoNotExistSayWhatToDo) {
  // The simulated desktop now reports no settings panes, so each command answers 200 with its own
  // error text instead of ok.
  system->set_settings_panes(false);
  EXPECT_EQ(call("open_microphone_settings", "{}"), std::make_pair(200, Json{{"error", std::string(kNoMicrophonePane)}}));
  EXPECT_EQ(call("open_accessibility_settings", "{}"),
            std::make_pair(200, Json{{"error", std::string(kNoAccessibilityPane)}}));
  // With the panes back, the same command answers ok with null again.
  system->set_settings_panes(true);
  EXPECT_EQ(call("open_microphone_settings", "{}"), std::make_pair(200, Json{{"ok", nullptr}}));
}

TEST_F(Table, SignedOutCommandsAskToSignIn) {
  // Every account command below is expected to refuse in Spanish with a 200 status.
  session->sign_out();
  EXPECT_EQ(call("save_dictionary", R"({"entries":[]})"), std::make_pair(200, Json{{"error", "Entre con su cuenta para guardar."}}));
  EXPECT_EQ(call("save_templates", R"({"templates":[]})"),
            std::make_pair(200, Json{{"error", "Entre con su cuenta para guardar."}}));
  EXPECT_EQ(call("start_recording", R"({"path":"/x.wav","speakers":false,"count":null,"precise":false})"),
            std::make_pair(200, Json{{"error", "Entre con su cuenta para transcribir grabaciones."}}));
  EXPECT_EQ(call("voice_status", "{}"), std::make_pair(200, Json{{"error", std::string(voz::SIGN_IN)}}));
  EXPECT_EQ(call("voice_withdraw", "{}"), std::make_pair(200, Json{{"error", std::string(voz::SIGN_IN)}}));
  // No dictation message and no server request, so each refusal happens before the controller or
  // the network is reached.
  EXPECT_TRUE(messages().empty());
  EXPECT_TRUE(server.requests().empty());
}

// Without the services registered, their commands answer empty.
TEST(EmptyServices, CommandsAnswerEmptyWithoutTheirService) {
  // A bare app: only a default desktop::App is managed, with no dictation, recording, component or
  // update service.
  framework::App app{framework::AppConfig{"com.zentar.test", "Quenlar", "0.1.2", {}}};
  app.manage(std::make_shared<desktop::App>());
  install_commands(app);
  const auto text_args = Json{{"which", "transcripcion"}, {"names", Json::array()}, {"times", false}};
  EXPECT_EQ(app.invoke_wait("main", "recording_status", Json::object()).value().dump(),
            R"([{"kind":"idle"},{"kind":"idle"}])");
  EXPECT_EQ(app.invoke_wait("main", "recording_text", text_args).error(), "Todavía no hay una transcripción.");
  EXPECT_EQ(app.invoke_wait("main", "recording_speakers", Json::object()).value(), 0);
  // Starting a recording is the only command here that answers with an error constant from the
  // empty services.
  EXPECT_EQ(app.invoke_wait("main", "start_recording",
                            Json{{"path", "/x.wav"}, {"speakers", false}, {"precise", false}})
                .error(),
            empty::kRecordingsUnavailable);
  EXPECT_EQ(app.invoke_wait("main", "cancel_recording", Json::object()).value(), nullptr);
  EXPECT_EQ(app.invoke_wait("main", "components_progress", Json::object()).value(), Json::object());
  EXPECT_EQ(app.invoke_wait("main", "update_state", Json::object()).value().dump(), R"({"kind":"upToDate"})");
  EXPECT_EQ(app.invoke_wait("main", "install_update", Json::object()).error(), "No hay una actualización pendiente.");
  EXPECT_EQ(app.invoke_wait("main", "engine_status", Json::object()).value().dump(), R"({"kind":"engineLoading"})");
  EXPECT_EQ(app.invoke_wait("main", "spelling_state", Json::object()).value(), "off");
}

// Six thousand two-byte "ñ" characters make 12000 bytes. Keeping 5000 characters gives 10000
// bytes, which shows the limit counts characters, not bytes.
TEST(ArmText, KeepsTheFirst5000CharactersAndDropsBlankTexts) {
  std::string long_text;
  for (int i = 0; i < 6000; ++i) long_text += "ñ";
  const auto kept = commands::armed_text(long_text);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->size(), 5000u * 2);
  // Leading spaces survive, so kept text is not trimmed; trimming is used only to decide whether
  // the text is blank.
  EXPECT_EQ(commands::armed_text("  dos espacios"), "  dos espacios");
  // Whitespace alone, an empty string and a missing value all arm nothing.
  EXPECT_EQ(commands::armed_text(" \n\t \n"), std::nullopt);
  EXPECT_EQ(commands::armed_text(""), std::nullopt);
  EXPECT_EQ(commands::armed_text(std::nullopt), std::nullopt);
  // Blank within the first 5000 characters, words after them: nothing is armed.
  EXPECT_EQ(commands::armed_text(std::string(5000, ' ') + "texto"), std::nullopt);
}

}  // namespace
}  // namespace zentar::desktop
