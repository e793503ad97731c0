#include "../dictating_fixture.hpp"
#include "zentar/desktop/account/profile.hpp"
#include "zentar/text/tagger.hpp"

namespace zentar::desktop::dictation::fixture {
namespace {

TEST_F(Dictating, OnePressFromMicrophoneToTypedText) {
  // A WAV from espeak-ng at its own rate, played by the stand-in audio host.
  const auto wav = dir.path() / "dictado.wav";
  // espeak-ng writes its own WAV, and the device below declares it as mono float at 22050 Hz
  // rather than the 16000 Hz the server receives.
  ASSERT_TRUE(test_support::run("espeak-ng -v es -s 150 -w '" + wav.string() + "' 'el paciente refiere dolor abdominal'"));
  auto source = audio::sim::Source::wav_file(wav);
  ASSERT_TRUE(source);
  // A short period makes the simulated source hand over its blocks quickly.
  source->period = 200us;
  auto espeak_mic = host->add({.name = "Micrófono del Mac", .config = audio::InputConfig{1, 22050, audio::SampleFormat::F32},
                               .source = *source});
  host->set_default(espeak_mic);
  // Saves one user vocabulary entry so the request's vocabulary header can be checked against it.
  ASSERT_TRUE(profile::save(app.state<desktop::App>(), std::vector<text::user::UserEntry>{{"", "Omeprazol"}}));
  server.handle("transcribir", [](const test_support::Recorded&) {
    // The raw reply is lower case and ends with the spoken "punto"; the typed result must be
    // capitalised and end with a full stop.
    return text_reply("el paciente refiere dolor abdominal punto");
  });
  start();
  // Drains the tray log so that the later take() sees only this dictation's tray changes.
  TrayLog::get().take();
  screens->operations();  // noted before the press
  // Operations recorded before the press are counted here and erased later, so the bubble checks
  // see only this session.
  const auto ops_before = screens->operations().size();

  press();
  ASSERT_TRUE(wait_kind("listening"));
  // At least 50 level events before the release, so the recording holds real audio.
  ASSERT_TRUE(wait_until([&] { return count_kind("level") >= 50; }));
  release();
  ASSERT_TRUE(wait_kind("stopped"));

  // The request: bearer, version, mode, vocabulary.
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto header = [&](const std::string& name) {
    const auto it = requests[0].headers.find(name);
    return it == requests[0].headers.end() ? std::string("<none>") : it->second;
  };
  EXPECT_EQ(requests[0].path, "/v1/transcribir");
  EXPECT_EQ(header("Authorization"), "Bearer token-1");
  EXPECT_EQ(header("X-Quenlar-App"), std::string(servidor::APP_VERSION.get()));
  EXPECT_EQ(header("X-Quenlar-Modo"), "dictado");
  EXPECT_EQ(header("X-Quenlar-Vocabulario"), servidor::vocabulary_header(std::vector<std::string>{"Omeprazol"}));
  EXPECT_EQ(requests[0].body.substr(0, 4), "RIFF");

  // Typed into the focused field, corrected.
  const std::string typed_text = field_text();
  EXPECT_EQ(typed_text, "El paciente refiere dolor abdominal.");
  const auto k = kinds(true);
  ASSERT_GE(k.size(), 5u);
  EXPECT_EQ(k[0], "engineReady");
  EXPECT_EQ(k[1], "listening");
  EXPECT_EQ(k[2], "level");
  const auto transcribing = std::find(k.begin(), k.end(), "transcribing");
  ASSERT_NE(transcribing, k.end());
  // Between "listening" and "transcribing" only level events may appear.
  EXPECT_TRUE(std::all_of(k.begin() + 2, transcribing, [](const std::string& s) { return s == "level"; }));
  EXPECT_EQ(*(transcribing + 1), "stopped");
  EXPECT_EQ(*last_of("listening"), Json::parse(R"({"kind":"listening","device":"Micrófono del Mac"})"));
  // typedChars counts UTF-8 characters, not bytes, of what was typed.
  EXPECT_EQ((*last_of("stopped"))["typedChars"], base::utf8::count(typed_text));
  // termsToReview must equal what the built-in tagger finds in the typed text.
  EXPECT_EQ((*last_of("stopped"))["termsToReview"], text::TermTagger::builtin().tag(typed_text).size());

  // Tray listening then idle; the bubble shown then hidden.
  ASSERT_TRUE(wait_until([] { return !TRANSCRIBING.load(); }));
  EXPECT_EQ(TrayLog::get().take(), (std::vector<int>{1, 0}));
  auto ops = screens->operations();
  ops.erase(ops.begin(), ops.begin() + static_cast<long>(ops_before));
  const auto shown = std::find(ops.begin(), ops.end(), "show_passive:bubble");
  ASSERT_NE(shown, ops.end());
  EXPECT_NE(std::find(shown, ops.end(), "hide_passive:bubble"), ops.end());

  // The session log line and the last dictation.
  const auto lines = log_lines();
  // One dictation leaves exactly one session log line.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("caracteres escritos " + std::to_string(base::utf8::count(typed_text))), std::string::npos);
  EXPECT_NE(lines[0].find("grabación "), std::string::npos);
  EXPECT_NE(lines[0].find("desde soltar hasta escribir "), std::string::npos);
  EXPECT_EQ(last_dictation(), typed_text);
}

TEST_F(Dictating, ServerOutcomes) {
  // Three pieces of voiced audio: more than 240 s of speech.
  std::vector<float> long_speech;
  while (long_speech.size() < 16000u * 250) long_speech.insert(long_speech.end(), speech().begin(), speech().end());
  // A reply with drop set; the "second of three fails" case expects it to be logged as "sin
  // conexión".
  Reply dropped;
  dropped.drop = true;
  // Each case scripts the server's replies in order; refused points at a port with no server,
  // three_pieces picks the 250 s sample, and the rest are the expected events, single log event,
  // request count and returned text.
  struct Case {
    const char* what;
    std::vector<Reply> replies;
    bool refused;
    bool three_pieces;
    std::vector<std::string> events;
    const char* log_event;
    std::size_t requests;
    std::optional<std::string> text;
  } cases[] = {
      {"401", {status_reply(401)}, false, false, {}, "sesión cerrada", 1, std::nullopt},
      {"426", {status_reply(426)}, false, false, {"updateRequired"}, "versión vieja", 1, std::nullopt},
      {"500 twice", {status_reply(500), status_reply(500)}, false, false, {"cloudFailed"}, "falló el servicio", 2,
       std::nullopt},
      {"refused connection", {}, true, false, {"cloudFailed"}, "sin conexión", 0, std::nullopt},
      {"second of three fails", {text_reply("primera parte"), dropped, dropped}, false, true, {"cloudFailed"},
       "sin conexión", 2, "primera parte"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::ProductServer fresh;
    // Queues this case's replies; they are used in order, one per request.
    fresh.script("transcribir", c.replies);
    auto session = std::make_shared<MemorySession>();
    session->sign_in("medica@example.com", "token-2");
    // Each case gets its own application and server, so events and requests from one case cannot
    // reach the next.
    framework::App local{framework::AppConfig{"com.zentar.servidor-test", "Zentar", "0.1.0", {}}, screens};
    local.manage(std::make_shared<desktop::App>(desktop::App{
        .api_base = c.refused ? "http://127.0.0.1:1/v1/" : fresh.base(),
        .session = session,
        .updates = updates,
        .waits = ServerWaits{.attempt = 3000ms, .repeat_after = 10ms, .call = 3000ms},
        .folders = Folders{.config = dir.path() / "c", .data = dir.path() / "d", .runtime = dir.path() / "r"}}));
    std::vector<std::string> seen;
    local.listen([&](const framework::Emitted& e) {
      if (e.name == EVENT) seen.push_back(e.payload["kind"]);
    });
    (void)app.window("main")->hide();
    // Counted beforehand so the 426 case can check that exactly one update check was started.
    const int checks_before = updates->checks_started();
    auto samples = c.three_pieces ? long_speech : speech();
    core::registro::Session log;
    // Called directly with the current account epoch, bypassing the hotkey and recording.
    const auto text = transcribe_dictation(local, std::string("token-2"), ACCOUNT_EPOCH.load(), samples, log);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(seen, c.events);
    // A cloud failure sets the global NOTICE flag, which is reset at the end of each case so it
    // does not carry into the next.
    if (!c.events.empty() && c.events[0] == "cloudFailed") {
      EXPECT_TRUE(NOTICE.load());
    }
    EXPECT_EQ(log.events, (std::vector<std::string>{c.log_event}));
    EXPECT_EQ(fresh.requests().size(), c.requests);
    if (std::string(c.what) == "401") {
      EXPECT_EQ(*app.window("main")->is_visible(), true);  // the panel is shown
      EXPECT_EQ(session->token(), std::nullopt);          // and the account session ended
    }
    if (std::string(c.what) == "426") {
      updates->wait_for_checks();
      EXPECT_EQ(updates->checks_started(), checks_before + 1);
    }
    NOTICE = false;
  }
}

TEST_F(Dictating, NobodySignedInShowsThePanel) {
  // Signed out before start: the press must send nothing and stop with zero counts.
  account->sign_out();
  start();
  dictate();
  ASSERT_TRUE(wait_kind("stopped"));
  EXPECT_EQ(*last_of("stopped"), Json::parse(R"({"kind":"stopped","typedChars":0,"termsToReview":0})"));
  EXPECT_TRUE(*app.window("main")->is_visible());
  EXPECT_TRUE(server.requests().empty());
  ASSERT_TRUE(wait_until([&] { return log_lines().size() == 1; }));
  EXPECT_NE(log_lines()[0].find("sesión cerrada"), std::string::npos);
}

TEST_F(Dictating, FocusMovedWhileTranscribingArmsTheTextForTheNextPress) {
  // The 300 ms delay keeps the session in "transcribing" long enough to move focus.
  server.script("transcribir", {text_reply("el paciente refiere dolor abdominal punto", 300ms)});
  // Process 800 is a second application whose field takes the focus.
  desk->add_app(800, "/Applications/Mail.app/Contents/MacOS/Mail");
  const auto mail = desk->add_window(800, {0, 0, 500, 500});
  const auto mail_field = desk->add_field(mail, {});
  start();
  dictate();
  ASSERT_TRUE(wait_kind("transcribing"));
  desk->focus(800, mail, mail_field);
  ASSERT_TRUE(wait_kind("stopped"));
  // Nothing was typed anywhere, since focus left the original field before the text was ready.
  EXPECT_EQ(desk->typed(), u"");
  ASSERT_TRUE(wait_kind("textArmed"));
  const auto k = kinds();
  // focusLost must come before stopped.
  EXPECT_LT(std::find(k.begin(), k.end(), "focusLost"), std::find(k.begin(), k.end(), "stopped"));
  EXPECT_EQ(*last_of("textArmed"), Json::parse(R"({"kind":"textArmed","armed":true,"constancia":false})"));
  EXPECT_EQ(last_dictation(), "El paciente refiere dolor abdominal.");
  ASSERT_TRUE(wait_until([&] { return log_lines().size() == 1; }));
  EXPECT_NE(log_lines()[0].find("cambió el foco"), std::string::npos);
  // Back in the first application, the next press types the kept text.
  desk->focus(NOTES_PID, notes_window, field);
  // A press before the flag clears would only report busy.
  ASSERT_TRUE(wait_until([] { return !TRANSCRIBING.load(); }));
  press();
  release();
  ASSERT_TRUE(wait_kind("textWritten"));
  EXPECT_EQ(*last_of("textWritten"), Json::parse(R"({"kind":"textWritten","constancia":false})"));
  EXPECT_EQ(field_text(), "El paciente refiere dolor abdominal.");
}

TEST_F(Dictating, AWriteCutShortKeepsOnlyTheRest) {
  server.script("transcribir", {text_reply("el paciente refiere dolor abdominal punto")});
  desk->add_app(800, "/Applications/Mail.app/Contents/MacOS/Mail");
  const auto mail = desk->add_window(800, {0, 0, 500, 500});
  const auto mail_field = desk->add_field(mail, {});
  // The user clicks elsewhere after two words have gone out.
  desk->after_events(4, [&](inject::sim::SimDesktop& d) { d.focus(800, mail, mail_field); });
  start();
  dictate();
  ASSERT_TRUE(wait_kind("textArmed"));
  EXPECT_EQ(field_text(), "El paciente ");
  ASSERT_TRUE(wait_until([] { return !TRANSCRIBING.load(); }));
  // The whole sentence is kept, but the next press must type only what is missing, so the field
  // ends with a single copy.
  EXPECT_EQ(last_dictation(), "El paciente refiere dolor abdominal.");  // remembered whole
  ASSERT_TRUE(wait_until([&] { return log_lines().size() == 1; }));
  EXPECT_NE(log_lines()[0].find("falló la escritura"), std::string::npos);
  desk->focus(NOTES_PID, notes_window, field);
  ASSERT_TRUE(wait_until([] { return !TRANSCRIBING.load(); }));
  press();
  release();
  ASSERT_TRUE(wait_kind("textWritten"));
  EXPECT_EQ(field_text(), "El paciente refiere dolor abdominal.");  // nothing typed twice
}

TEST_F(Dictating, AKeptTextCutShortIsRememberedWhole) {
  desk->add_app(800, "/Applications/Mail.app/Contents/MacOS/Mail");
  const auto mail = desk->add_window(800, {0, 0, 500, 500});
  const auto mail_field = desk->add_field(mail, {});
  desk->after_events(4, [&](inject::sim::SimDesktop& d) { d.focus(800, mail, mail_field); });
  start();
  // Arms a kept text directly, with the current account epoch, without any dictation.
  send(msg::Rearm{"uno dos tres cuatro", ACCOUNT_EPOCH.load()});
  ASSERT_TRUE(wait_kind("textArmed"));
  press();
  release();
  ASSERT_TRUE(wait_kind("textRefused"));
  const std::string typed_part = field_text();  // part of it went out
  EXPECT_FALSE(typed_part.empty());
  // The typed part must be a strict prefix of the 19-character armed text.
  EXPECT_TRUE(std::string_view("uno dos tres cuatro").starts_with(typed_part) && typed_part.size() < 19) << typed_part;
  EXPECT_EQ(last_dictation(), "uno dos tres cuatro");
}

TEST_F(Dictating, PressWhileTranscribingIsBusy) {
  // The 500 ms delay leaves time for a second press during transcription.
  server.script("transcribir", {text_reply("hola", 500ms)});
  start();
  dictate();
  ASSERT_TRUE(wait_kind("transcribing"));
  press();
  release();
  ASSERT_TRUE(wait_kind("busy"));
  ASSERT_TRUE(wait_kind("stopped"));
  // The busy press did not start a second recording.
  EXPECT_EQ(count_kind("listening"), 1u);
}

TEST_F(Dictating, AccountChangedMidSessionTypesNothing) {
  server.script("transcribir", {text_reply("el paciente refiere dolor abdominal punto", 300ms)});
  start();
  // A text kept under the current epoch; the account change must also clear it, so last_dictation
  // ends empty.
  keep_last_text("anterior", ACCOUNT_EPOCH.load());
  dictate();
  ASSERT_TRUE(wait_kind("transcribing"));
  // The account changes while the server is still answering.
  forget(app);
  ASSERT_TRUE(wait_kind("stopped"));
  EXPECT_EQ(*last_of("stopped"), Json::parse(R"({"kind":"stopped","typedChars":0,"termsToReview":0})"));
  EXPECT_EQ(desk->typed(), u"");
  EXPECT_EQ(last_dictation(), std::nullopt);
  EXPECT_EQ(count_kind("textArmed"), 0u);
  ASSERT_TRUE(wait_until([&] { return log_lines().size() == 1; }));
  EXPECT_NE(log_lines()[0].find("cambió la cuenta"), std::string::npos) << log_lines()[0];
}

TEST_F(Dictating, MedicineReviewShowsBoxesAndEscapeDismissesIt) {
  server.script("transcribir", {text_reply("paciente con diabetes mellitus en tratamiento con metformina punto")});
  // The listener writes reviews from the application's side while the test body reads them, so
  // each access takes the mutex.
  std::mutex m;
  std::vector<Json> reviews;
  app.listen([&](const framework::Emitted& e) {
    if (e.name != "review") return;
    std::lock_guard lock(m);
    reviews.push_back(e.payload);
  });
  start();
  dictate();
  ASSERT_TRUE(wait_kind("stopped"));
  EXPECT_GT((*last_of("stopped"))["termsToReview"].get<int>(), 0);
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(m);
    return !reviews.empty();
  }));
  {
    std::lock_guard lock(m);
    const auto& first = reviews.front();
    // The first review is for exactly the text that was typed.
    EXPECT_EQ(first["text"], field_text());
    ASSERT_FALSE(first["items"].empty());
    bool boxed = false;
    // At least one reviewed item must carry boxes.
    for (const auto& item : first["items"]) boxed = boxed || !item["boxes"].empty();
    EXPECT_TRUE(boxed);
  }
  // Escape is captured only once the review is up; pushing it earlier would not dismiss the
  // review.
  ASSERT_TRUE(wait_until([] { return hotkey::ESCAPE_CAPTURE.load(); }));
  keys->push(hk::sim::key_down(hk::keycode::ESCAPE));
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(m);
    // Dismissal shows as a review with empty text and no items.
    return !reviews.empty() && reviews.back()["text"] == "" && reviews.back()["items"].empty();
  }));
  EXPECT_FALSE(hotkey::ESCAPE_CAPTURE.load());
}

TEST_F(Dictating, AnAccountChangeJustBeforeTheReviewLeavesEscapeFree) {
  server.script("transcribir", {text_reply("paciente en tratamiento con metformina punto")});
  // The account changes once the session has stopped and tagged the text,
  // and its dismissal runs before the session stores its review.
  std::atomic<int> disarmed{0};
  // Set inside the listener once the disarm has been seen, and checked by the test afterwards.
  std::atomic<bool> forgotten{false};
  // On the first "stopped" with terms to review, the listener changes the account and waits there
  // for the resulting disarm.
  const auto listener = app.listen([&](const framework::Emitted& e) {
    if (e.name != EVENT) return;
    if (e.payload["kind"] == "longArmed" && e.payload["armed"] == false) ++disarmed;
    if (e.payload["kind"] != "stopped" || e.payload["termsToReview"] == 0) return;
    const int before = disarmed.load();
    forget(app);  // the controller's dismissal ends with a disarmed long text
    forgotten = wait_until([&] { return disarmed.load() > before; });
  });
  start();
  dictate();
  ASSERT_TRUE(wait_kind("stopped"));
  ASSERT_TRUE(wait_until([] { return !TRANSCRIBING.load(); }));
  // Removed before the checks, so the listener does not act on later events.
  app.unlisten(listener);
  ASSERT_TRUE(forgotten.load());
  EXPECT_FALSE(hotkey::ESCAPE_CAPTURE.load());
}

TEST_F(Dictating, ASessionEndingWhileTheHotkeyIsLostLeavesTheTrayUnavailable) {
  server.script("transcribir", {text_reply("hola")});
  // The event tap goes away while the text is being transcribed.
  std::atomic<bool> lost{false};
  const auto listener = app.listen([&](const framework::Emitted& e) {
    if (e.name != EVENT || e.payload["kind"] != "transcribing") return;
    // Taking away trust from the key source removes the hotkey while the text is transcribed.
    keys->set_trusted(false);
    // Waits in the listener until the tray shows state 3, the state the test checks again after
    // the session has ended.
    lost = wait_until([] { return tray::shown() == 3; });
  });
  start();
  dictate();
  ASSERT_TRUE(wait_kind("stopped"));
  ASSERT_TRUE(wait_until([] { return !TRANSCRIBING.load(); }));
  app.unlisten(listener);
  ASSERT_TRUE(lost.load());
  EXPECT_EQ(static_cast<int>(tray::shown()), 3);
  keys->set_trusted(true);
  // Once trust is restored, the tray must go back to 0.
  EXPECT_TRUE(wait_until([] { return tray::shown() == 0; }));
}

TEST_F(Dictating, LongTextPausesOnFocusLossResumesAndCancels) {
  desk->add_app(800, "/Applications/Mail.app/Contents/MacOS/Mail");
  const auto mail = desk->add_window(800, {0, 0, 500, 500});
  const auto mail_field = desk->add_field(mail, {});
  start();
  // total counts words over both pieces: 4 + 2 = 6.
  send(msg::Long{std::vector<std::string>{"uno dos tres cuatro", "cinco seis"}});
  ASSERT_TRUE(wait_kind("longArmed"));
  EXPECT_EQ(*last_of("longArmed"), Json::parse(R"({"kind":"longArmed","armed":true,"written":0,"total":6})"));
  // The sixth desktop event moves focus away, after three words have been typed.
  desk->after_events(6, [&](inject::sim::SimDesktop& d) { d.focus(800, mail, mail_field); });
  press();
  release();
  ASSERT_TRUE(wait_kind("longPaused"));
  const auto paused = *last_of("longPaused");
  EXPECT_EQ(paused["written"], 3);
  EXPECT_EQ(paused["total"], 6);
  EXPECT_EQ(field_text(), "uno dos tres ");
  EXPECT_EQ(kind_of(*long_status()), "longPaused");
  // Resume where it stopped.
  desk->focus(NOTES_PID, notes_window, field);
  // The press is repeated until it is taken, since an early press may not resume the paused text.
  ASSERT_TRUE(wait_until([&] {
    press();
    release();
    return count_kind("longDone") > 0;
  }));
  // The two pieces are joined by a blank line.
  EXPECT_EQ(field_text(), "uno dos tres cuatro\n\ncinco seis");
  EXPECT_GE(count_kind("longProgress"), 2u);
  EXPECT_EQ(*last_of("longDone"), Json::parse(R"({"kind":"longDone","total":6})"));
  // A finished long text leaves no status behind.
  EXPECT_EQ(long_status(), std::nullopt);
  // Cancelled while typing: the writer stops at its next piece. The cancel
  // is sent as the second piece goes out, and that piece waits until the
  // controller has taken it.
  clear_events();
  // The first writer may still be ending after its "longDone", and a long
  // text sent while one is written is dropped: send until one is armed.
  ASSERT_TRUE(wait_until([&] {
    if (count_kind("longArmed") == 0) send(msg::Long{std::vector<std::string>{"a b c d e f g h"}});
    return count_kind("longArmed") > 0;
  }));
  std::atomic<bool> cancelled{false};
  desk->after_events(4, [&](inject::sim::SimDesktop&) {
    cancel_long(app);
    // The flag turns true only after a disarmed longArmed event has been seen.
    cancelled = wait_until([&] {
      const auto last = last_of("longArmed");
      return last && (*last)["armed"] == false;
    });
  });
  // Presses until writing has started, which lets the cancel fire at the fourth desktop event.
  ASSERT_TRUE(wait_until([&] {
    press();
    release();
    return count_kind("longProgress") > 0;
  }));
  ASSERT_TRUE(wait_until([&] { return cancelled.load(); }));
  ASSERT_TRUE(wait_until([&] { return !long_status(); })) << kind_of(*long_status());
  ASSERT_TRUE(wait_until([&] { return !DICTATING.load(); })) << ::testing::PrintToString(kinds());
  // A cancelled text never reports done.
  EXPECT_EQ(count_kind("longDone"), 0u);
  // Only "a b " from the cancelled text follows the earlier text, since the writer stopped at its
  // next piece.
  EXPECT_EQ(field_text(), "uno dos tres cuatro\n\ncinco seis" "a b ");
}

}  // namespace
}  // namespace zentar::desktop::dictation::fixture
