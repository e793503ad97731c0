/*
 * Tests the dictation engine in two layers. Free tests check pieces alone: the JSON form of each
 * UI event and which events raise NOTICE, engine status kept under its lock, cutting a long text
 * into typed pieces and counting its words, the exclusive typing turn, the account-epoch guard on
 * kept texts, and recording with resampling, a thirty-minute cap and a bounded wait after stop.
 * The Controlled tests use the Engine fixture: they start the controller, send it messages or
 * chords, and check the emitted events, tray states and text typed into the simulated desktop.
 */
#include <filesystem>

#include "dictation_fixture.hpp"
#include "zentar/desktop/componentes/actualizacion.hpp"
#include "zentar/desktop/account/profile.hpp"
#include "zentar/desktop/dictation/tray.hpp"

namespace zentar::desktop::dictation::fixture {
namespace {

// The notice column lists which events set NOTICE when emitted. NOTICE is cleared before each
// emit, so a case can't inherit the previous one's value.
TEST(DictationEvents, JsonFormKindFirstCamelCase) {
  struct Case {
    UiEvent event;
    const char* json;
    bool notice;
  } cases[] = {
      {ui::Busy{}, R"({"kind":"busy"})", true},
      {ui::EngineLoading{}, R"({"kind":"engineLoading"})", false},
      {ui::EngineReady{"GPT-4o Transcribe (OpenAI)", 812}, R"j({"kind":"engineReady","name":"GPT-4o Transcribe (OpenAI)","ms":812})j", false},
      {ui::EngineFailed{"hotkey: no"}, R"({"kind":"engineFailed","reason":"hotkey: no"})", false},
      {ui::Listening{"Mic"}, R"({"kind":"listening","device":"Mic"})", false},
      {ui::Level{0.5f}, R"({"kind":"level","value":0.5})", false},
      {ui::CloudFailed{"sinConexion"}, R"({"kind":"cloudFailed","reason":"sinConexion"})", true},
      {ui::Stopped{12, 3}, R"({"kind":"stopped","typedChars":12,"termsToReview":3})", false},
      {ui::TextArmed{true, false}, R"({"kind":"textArmed","armed":true,"constancia":false})", false},
      {ui::TextRefused{"focusOnApp", true}, R"({"kind":"textRefused","reason":"focusOnApp","constancia":true})", false},
      {ui::LongArmed{true, 0, 3}, R"({"kind":"longArmed","armed":true,"written":0,"total":3})", false},
      {ui::LongPaused{2, 5, "x"}, R"({"kind":"longPaused","written":2,"total":5,"reason":"x"})", false},
      {ui::LongDone{5}, R"({"kind":"longDone","total":5})", false},
      {ui::FocusLost{}, R"({"kind":"focusLost"})", true},
      {ui::MicrophoneLost{}, R"({"kind":"microphoneLost"})", true},
      {ui::NoVoice{}, R"({"kind":"noVoice"})", true},
      {ui::UpdateRequired{}, R"({"kind":"updateRequired"})", true},
      {ui::Elevated{}, R"({"kind":"elevated"})", true},
      {ui::Paused{true}, R"({"kind":"paused","paused":true})", false},
  };
  framework::App app{framework::AppConfig{"com.zentar.eventos-test", "Zentar", "0.1.0", {}}};
  for (const auto& c : cases) {
    EXPECT_EQ(to_json(c.event).dump(), c.json);
    NOTICE = false;
    emit(app, c.event);
    EXPECT_EQ(NOTICE.load(), c.notice) << c.json;
  }
}

TEST(DictationEvents, EngineStatusHoldsTheLastEngineEvent) {
  framework::App app{framework::AppConfig{"com.zentar.motor-test", "Zentar", "0.1.0", {}}};
  (void)manage(app);
  // manage gives EngineStatus a starting value of engineLoading, before any set_engine call.
  auto& status = app.state<EngineStatus>();
  EXPECT_EQ(kind_of(status.get()), "engineLoading");
  // What an observer sees at emission is already stored.
  std::vector<std::string> seen_stored;
  app.listen([&](const framework::Emitted&) {
    // try_to_lock fails when set_engine still holds status.mutex during emission. Each call
    // therefore records "locked", which shows the new value was stored before observers ran.
    std::unique_lock lock(status.mutex, std::try_to_lock);
    // Emission happens under the state's lock: the observer cannot take it.
    seen_stored.push_back(lock.owns_lock() ? "unlocked" : "locked");
  });
  set_engine(app, ui::PermissionNeeded{});
  EXPECT_EQ(kind_of(status.get()), "permissionNeeded");
  set_engine(app, ui::EngineReady{"x", 3});
  EXPECT_EQ(to_json(status.get()).dump(), R"({"kind":"engineReady","name":"x","ms":3})");
  EXPECT_EQ(seen_stored, (std::vector<std::string>{"locked", "locked"}));
}

// cut_long splits each paragraph into words that keep their trailing space, and joins paragraphs
// with two "\n" pieces. So {"uno dos", "tres"} gives "uno ", "dos", "\n", "\n", "tres" and 3
// words. A doubled space becomes a lone " " piece, and empty paragraphs give only newline pieces,
// with 0 words.
TEST(LongText, CuttingIntoPieces) {
  struct Case {
    std::vector<std::string> paragraphs;
    std::vector<std::string> pieces;
    std::uint64_t total;
  } cases[] = {
      {{"uno dos", "tres"}, {"uno ", "dos", "\n", "\n", "tres"}, 3},
      {{"palabra"}, {"palabra"}, 1},
      {{"fin\n"}, {"fin", "\n"}, 1},
      {{""}, {}, 0},
      {{"", ""}, {"\n", "\n"}, 0},
      {{"a  b"}, {"a ", " ", "b"}, 2},
      {{"a\nb c"}, {"a", "\n", "b ", "c"}, 3},
      {{}, {}, 0},
      // Words, not pieces: a lone dash or ellipsis is typed but not counted.
      {{"dolor — fiebre …"}, {"dolor ", "— ", "fiebre ", "…"}, 2},
      {{"[00:01:15] Hablante 1: sí."}, {"[00:01:15] ", "Hablante ", "1: ", "sí."}, 4},
      {{"- ¿Dónde?"}, {"- ", "¿Dónde?"}, 1},
  };
  for (const auto& c : cases) {
    const auto pieces = cut_long(c.paragraphs);
    EXPECT_EQ(pieces, c.pieces);
    // The second argument is how many leading pieces count_words looks at; here it is all of them.
    EXPECT_EQ(count_words(pieces, pieces.size()), c.total) << ::testing::PrintToString(c.paragraphs);
  }
}

TEST(TypingTurns, ASecondWriterWaitsForTheFirst) {
  TYPING = false;
  // take waits up to its timeout for the turn, and holding the returned turn keeps TYPING set.
  auto first = TypingTurn::take(10ms);
  ASSERT_TRUE(first);
  EXPECT_TRUE(TYPING.load());
  // While the first turn is held, a second take gives up after 20 ms, and wait_typing_idle reports
  // not idle.
  EXPECT_FALSE(TypingTurn::take(20ms));  // bounded: gives up
  EXPECT_FALSE(wait_typing_idle(10ms));
  std::atomic<bool> second_typing{false};
  std::thread other([&] {
    auto turn = TypingTurn::take(10s);
    second_typing = turn.has_value();
  });
  // Gives the other thread time to block in take; it must not yet hold the turn.
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(second_typing.load());
  // Dropping the first turn lets the waiting thread in. Once its turn ends with its scope, TYPING
  // is clear again.
  first.reset();
  other.join();
  EXPECT_TRUE(second_typing.load());
  EXPECT_FALSE(TYPING.load());
  EXPECT_TRUE(wait_typing_idle(10ms));
}

TEST(LastText, EpochComparedWhereItIsStored) {
  // keep_last_text stores text only for the current account epoch. A blank text like "   " leaves
  // nothing to return.
  keep_last_text("hola", ACCOUNT_EPOCH.load());
  EXPECT_EQ(last_dictation(), "hola");
  keep_last_text("   ", ACCOUNT_EPOCH.load());
  EXPECT_EQ(last_dictation(), std::nullopt);
  const auto old = ACCOUNT_EPOCH.load();
  keep_last_text("de antes", old);
  framework::App app{framework::AppConfig{"com.zentar.olvido-test", "Zentar", "0.1.0", {}}};
  // After forget the old epoch no longer matches, so a late store from the earlier account is
  // dropped, both for the last text and for remember_dictation.
  forget(app);
  EXPECT_EQ(last_dictation(), std::nullopt);
  keep_last_text("de la cuenta anterior", old);  // a session of the old account ending late
  EXPECT_EQ(last_dictation(), std::nullopt);
  remember_dictation(42, "texto", false, old);
  {
    std::lock_guard lock(records().last_dictation_mutex);
    EXPECT_FALSE(records().last_dictation.has_value());
  }
  remember_dictation(42, "texto", false, ACCOUNT_EPOCH.load());
  std::lock_guard lock(records().last_dictation_mutex);
  ASSERT_TRUE(records().last_dictation.has_value());
  // The kept tail is the last four characters of "texto". With the focus flag false, reliable is
  // true.
  EXPECT_EQ(records().last_dictation->tail, "exto");
  EXPECT_EQ(records().last_dictation->window, 42u);
  EXPECT_TRUE(records().last_dictation->reliable);  // the focus was no longer held
}

// ---- Recording ----------------------------------------------------------------

TEST(Recording, ResamplesToSixteenKilohertzAndCountsBlocks) {
  framework::App app{framework::AppConfig{"com.zentar.grabar-test", "Zentar", "0.1.0", {}}};
  auto [tx, rx] = base::channel<audio::AudioChunk>();
  // 100 blocks of 480 samples at 48 kHz, where the first 40 have level 0.2 and count as voiced. A
  // final 16 kHz block of 160 samples has a NaN level.
  for (int i = 0; i < 100; ++i) tx.send({std::vector<float>(480, 0.2f), 48000, i < 40 ? 0.2f : 0.001f});
  tx.send({std::vector<float>(160, 0.1f), 16000, std::numeric_limits<float>::quiet_NaN()});
  tx.reset();
  core::registro::Session log;
  std::atomic<bool> stop{false};
  const auto out = record(rx, app, log, stop, 500ms);
  // 48,000 samples at 48 kHz are about 16,000 at 16 kHz, then 160 passed through.
  EXPECT_NEAR(static_cast<double>(out.size()), 16000.0 + 160.0, 40.0);
  // All 101 blocks are counted, but only the 40 loud ones are voiced, and the peak is 0.2.
  EXPECT_EQ(log.blocks, 101u);
  EXPECT_EQ(log.voiced_blocks, 40u);
  EXPECT_FLOAT_EQ(log.peak, 0.2f);
}

// Thirty minutes at 16 kHz is 18 × 1,600,000 = 28,800,000 samples. Fifteen blocks of 2,000,000
// overshoot that, and 19 blocks bring one block past it; both are cut to MAX_SAMPLES and noted.
// Exactly 18 blocks fill it without a note.
TEST(Recording, ThirtyMinutesAtMostAndNotedOnlyWhenMoreCame) {
  const std::string note = "dictado de más de 30 minutos (se transcribe lo primero)";
  struct Case {
    const char* what;
    std::vector<std::size_t> blocks;
    bool noted;
  } cases[] = {
      {"blocks that overshoot the limit", std::vector<std::size_t>(15, 2'000'000), true},
      {"blocks that divide it, one more after", std::vector<std::size_t>(19, 1'600'000), true},
      {"exactly thirty minutes", std::vector<std::size_t>(18, 1'600'000), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    framework::App app{framework::AppConfig{"com.zentar.largo-test", "Zentar", "0.1.0", {}}};
    auto [tx, rx] = base::channel<audio::AudioChunk>();
    for (const std::size_t n : c.blocks) tx.send({std::vector<float>(n, 0.0f), 16000, 0.0f});
    tx.reset();
    core::registro::Session log;
    std::atomic<bool> stop{false};
    const auto out = record(rx, app, log, stop, 500ms);
    EXPECT_EQ(out.size(), MAX_SAMPLES);
    EXPECT_EQ(log.events, c.noted ? std::vector<std::string>{note} : std::vector<std::string>{});
  }
}

TEST(Recording, OnceStoppedTheWaitForBlocksIsBounded) {
  framework::App app{framework::AppConfig{"com.zentar.parar-test", "Zentar", "0.1.0", {}}};
  auto [tx, rx] = base::channel<audio::AudioChunk>();
  tx.send({std::vector<float>(1600, 0.0f), 16000, 0.0f});
  core::registro::Session log;
  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(50ms);
    stop = true;
  });
  // The sending end stays open, as when the microphone never acknowledges the stop.
  const auto started = std::chrono::steady_clock::now();
  // The sender never closes, so record must return because stop is set and no block came within
  // the 200 ms bound. It keeps the single 1600-sample block.
  const auto out = record(rx, app, log, stop, 200ms);
  stopper.join();
  EXPECT_EQ(out.size(), 1600u);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

// ---- Controller -------------------------------------------------------------------

using Controlled = Engine;

// remember_dictation compares the field's shown end with the dictated text. A trailing no-break or
// narrow no-break space counts as the space that was typed, but a different character makes the
// memory unreliable.
TEST_F(Controlled, CaretMemoryReadsTheTailThroughUnicodeSpaces) {
  // What the field shows after the dictation typed "abdominal. ": editors
  // show a space at the end of a line as a no-break space.
  struct Case {
    const char* what;
    std::u16string shown;
    bool reliable;
  } cases[] = {
      {"plain space", u"dolor abdominal. ", true},
      {"no-break space", u"dolor abdominal.\u00A0", true},
      {"narrow no-break space", u"dolor abdominal.\u202F", true},
      {"another text", u"dolor abdominal, ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    desk->set_text(field, c.shown);
    remember_dictation(7, "abdominal. ", true, ACCOUNT_EPOCH.load());
    std::lock_guard lock(records().last_dictation_mutex);
    ASSERT_TRUE(records().last_dictation.has_value());
    EXPECT_EQ(records().last_dictation->reliable, c.reliable);
  }
}

TEST_F(Controlled, ArmedTextTypedAtThePressAndDisarmRules) {
  start();
  send(msg::ArmText{"Declaro que usé IA."});
  send(msg::Chord{hotkey::ChordEvent::Pressed});
  // A text armed before the press is typed at the press, and textWritten marks it as a constancia.
  ASSERT_TRUE(wait_kind("textWritten"));
  EXPECT_EQ(typed(), "Declaro que usé IA.");
  EXPECT_EQ(*last_of("textWritten"), Json::parse(R"({"kind":"textWritten","constancia":true})"));
  // A kept dictation is not disarmed by the pages; a text from the pages is.
  send(msg::Rearm{"dictado guardado", ACCOUNT_EPOCH.load()});
  send(msg::ArmText{std::nullopt});
  send(msg::ArmText{"constancia"});
  send(msg::ArmText{std::nullopt});
  // The four textArmed events come from the first ArmText, the Rearm, the second ArmText and the
  // final clear. The nullopt sent right after Rearm emits nothing, because it leaves the kept
  // dictation armed.
  ASSERT_TRUE(wait_kind("textArmed", 4));
  const auto events = dictation_events();
  std::vector<Json> armed;
  for (const auto& e : events)
    if (e["kind"] == "textArmed") armed.push_back(e);
  ASSERT_EQ(armed.size(), 4u);
  armed.erase(armed.begin());
  EXPECT_EQ(armed[0], Json::parse(R"({"kind":"textArmed","armed":true,"constancia":false})"));
  EXPECT_EQ(armed[1], Json::parse(R"({"kind":"textArmed","armed":true,"constancia":true})"));
  EXPECT_EQ(armed[2], Json::parse(R"({"kind":"textArmed","armed":false,"constancia":true})"));
}

TEST_F(Controlled, RearmOfAnOlderAccountIsDropped) {
  start();
  const auto old = ACCOUNT_EPOCH.load();
  forget(app);
  // After forget, a Rearm carrying the old epoch is dropped. The press then records normally, with
  // nothing armed and nothing typed.
  send(msg::Rearm{"texto de otra persona", old});
  send(msg::Chord{hotkey::ChordEvent::Pressed});  // records: nothing armed
  ASSERT_TRUE(wait_kind("listening"));
  send(msg::Chord{hotkey::ChordEvent::Released});
  ASSERT_TRUE(wait_kind("stopped"));
  EXPECT_EQ(count_kind("textArmed"), 0u);
  EXPECT_EQ(typed(), "");
}

TEST_F(Controlled, PauseIgnoresPressesAndShowsState) {
  start();
  send(msg::Pause{true});
  send(msg::ArmText{"no se escribe"});
  send(msg::Chord{hotkey::ChordEvent::Pressed});
  send(msg::Pause{false});
  ASSERT_TRUE(wait_kind("paused", 2));
  // While paused, ArmText still arms and emits, but the press is ignored. The tray goes to 2 for
  // paused and back to 0.
  EXPECT_EQ(kinds(), (std::vector<std::string>{"engineReady", "paused", "textArmed", "paused"}));
  EXPECT_EQ(dictation_events()[1], Json::parse(R"({"kind":"paused","paused":true})"));
  EXPECT_EQ(TrayLog::get().take(), (std::vector<int>{2, 0}));
  EXPECT_EQ(typed(), "");
  EXPECT_FALSE(PAUSED.load());
}

TEST_F(Controlled, PauseWhileRecordingEndsTheRecordingFirst) {
  start();
  send(msg::Chord{hotkey::ChordEvent::Pressed});
  ASSERT_TRUE(wait_kind("listening"));
  // DICTATING must be set before the pause, so the pause really finds a recording under way.
  EXPECT_TRUE(wait_until([] { return DICTATING.load(); }));
  send(msg::Pause{true});
  ASSERT_TRUE(wait_kind("paused"));
  EXPECT_FALSE(DICTATING.load());
  ASSERT_TRUE(wait_kind("stopped"));
  const auto k = kinds();
  // The pause ends the recording, and the session still reaches stopped afterwards.
  EXPECT_LT(std::find(k.begin(), k.end(), "listening"), std::find(k.begin(), k.end(), "paused"));
}

TEST_F(Controlled, PressWhileTranscribingOrInstallingIsBusy) {
  start();
  // Either flag on its own turns a press into busy, with NOTICE set and no recording started.
  for (std::atomic<bool>* flag : {&TRANSCRIBING, &actualizacion::INSTALLING}) {
    clear_events();
    *flag = true;  // an earlier session still at the server; an update being installed
    send(msg::Chord{hotkey::ChordEvent::Pressed});
    ASSERT_TRUE(wait_kind("busy"));
    EXPECT_TRUE(NOTICE.load());
    EXPECT_EQ(count_kind("listening"), 0u);
    *flag = false;
  }
}

TEST_F(Controlled, LongTextReportsWordsNotPieces) {
  start();
  send(msg::Long{std::vector<std::string>{"dolor — fiebre …"}});
  ASSERT_TRUE(wait_kind("longArmed"));
  // By cut_long's rules, "dolor — fiebre …" has 2 words, so total reports words, not the 4 pieces.
  EXPECT_EQ(*last_of("longArmed"), Json::parse(R"({"kind":"longArmed","armed":true,"written":0,"total":2})"));
  send(msg::Chord{hotkey::ChordEvent::Pressed});
  ASSERT_TRUE(wait_kind("longDone"));
  EXPECT_EQ(typed(), "dolor — fiebre …");
  EXPECT_EQ(*last_of("longDone"), Json::parse(R"({"kind":"longDone","total":2})"));
}

TEST_F(Controlled, LongTextTypedPieceByPieceThenCleared) {
  start();
  send(msg::Long{std::vector<std::string>{"uno dos", "tres"}});
  ASSERT_TRUE(wait_kind("longArmed"));
  EXPECT_EQ(*last_of("longArmed"), Json::parse(R"({"kind":"longArmed","armed":true,"written":0,"total":3})"));
  ASSERT_TRUE(long_status().has_value());
  send(msg::Chord{hotkey::ChordEvent::Pressed});
  ASSERT_TRUE(wait_kind("longDone"));
  EXPECT_EQ(typed(), "uno dos\n\ntres");
  EXPECT_EQ(*last_of("longDone"), Json::parse(R"({"kind":"longDone","total":3})"));
  // Once the long text is fully written, long_status is cleared.
  EXPECT_EQ(long_status(), std::nullopt);
  // Once the writer has ended, a press records a dictation again.
  ASSERT_TRUE(wait_until([&] {
    send(msg::Chord{hotkey::ChordEvent::Pressed});
    return count_kind("listening") > 0;
  }));
}

TEST_F(Controlled, ALongTextCutInsideAPieceKeepsItsTotal) {
  start();
  // Twenty letters go out in one key event and the space after them in the
  // next, which the desktop refuses: the piece's rest is a lone space.
  send(msg::Long{std::vector<std::string>{"abcdefghijklmnopqrst uno"}});
  ASSERT_TRUE(wait_kind("longArmed"));
  // From the second key event on, the desktop refuses everything, so only the twenty letters get
  // through.
  desk->after_events(2, [](inject::sim::SimDesktop& d) { d.reject_all(true); });
  send(msg::Chord{hotkey::ChordEvent::Pressed});
  ASSERT_TRUE(wait_kind("longPaused"));
  EXPECT_EQ(typed(), "abcdefghijklmnopqrst");
  desk->reject_all(false);
  // Presses repeat until the resumed writer finishes and the whole text is typed.
  ASSERT_TRUE(wait_until([&] {
    send(msg::Chord{hotkey::ChordEvent::Pressed});
    return count_kind("longDone") > 0;
  }));
  EXPECT_EQ(typed(), "abcdefghijklmnopqrst uno");
  for (const auto& e : dictation_events()) {
    if (!e.contains("total")) continue;
    SCOPED_TRACE(e.dump());
    EXPECT_EQ(e["total"], 2);
  }
  // written is still 0 at the pause because the first piece, the letters plus their space, was not
  // completed.
  EXPECT_EQ((*last_of("longPaused"))["written"], 0);
}

TEST_F(Controlled, ForgetDropsArmedTextsAndTheLongText) {
  start();
  send(msg::ArmText{"constancia"});
  send(msg::Long{std::vector<std::string>{"texto largo"}});
  ASSERT_TRUE(wait_kind("longArmed"));
  // forget disarms both: textArmed goes false, longArmed goes false with zero counts, and
  // long_status is cleared. The next press then only records.
  forget(app);
  ASSERT_TRUE(wait_kind("longArmed", 2));
  EXPECT_EQ(*last_of("textArmed"), Json::parse(R"({"kind":"textArmed","armed":false,"constancia":true})"));
  EXPECT_EQ(*last_of("longArmed"), Json::parse(R"({"kind":"longArmed","armed":false,"written":0,"total":0})"));
  EXPECT_EQ(long_status(), std::nullopt);
  send(msg::Chord{hotkey::ChordEvent::Pressed});
  ASSERT_TRUE(wait_kind("listening"));
  EXPECT_EQ(typed(), "");
}

TEST_F(Controlled, OurOwnWindowInFrontGetsNothingTyped) {
  std::error_code ec;
  // The test process's own executable is registered as the front app, so the controller sees its
  // own window focused.
  const auto own = std::filesystem::read_symlink("/proc/self/exe", ec);
  ASSERT_FALSE(ec);
  desk->add_app(900, own.string());
  const auto window = desk->add_window(900, {0, 0, 400, 300});
  const auto own_field = desk->add_field(window, {});
  desk->focus(900, window, own_field);
  start();
  send(msg::ArmText{"constancia"});
  send(msg::Chord{hotkey::ChordEvent::Pressed});
  ASSERT_TRUE(wait_kind("textRefused"));
  EXPECT_EQ(*last_of("textRefused"), Json::parse(R"({"kind":"textRefused","reason":"focusOnApp","constancia":true})"));
  // A kept dictation goes back to the controller and is armed again.
  send(msg::Rearm{"dictado", ACCOUNT_EPOCH.load()});
  send(msg::Chord{hotkey::ChordEvent::Pressed});
  ASSERT_TRUE(wait_kind("textRefused", 2));
  // The refused kept dictation is armed again, which makes a third textArmed as a plain dictation
  // rather than a constancia.
  ASSERT_TRUE(wait_kind("textArmed", 3));
  EXPECT_EQ(*last_of("textArmed"), Json::parse(R"({"kind":"textArmed","armed":true,"constancia":false})"));
  // A long text pauses and stays armed.
  send(msg::Long{std::vector<std::string>{"uno dos"}});
  ASSERT_TRUE(wait_kind("longArmed"));
  send(msg::Chord{hotkey::ChordEvent::Pressed});
  ASSERT_TRUE(wait_kind("longPaused"));
  EXPECT_EQ(*last_of("longPaused"), Json::parse(R"({"kind":"longPaused","written":0,"total":2,"reason":"focusOnApp"})"));
  // The long text pauses with reason focusOnApp and stays armed, and nothing is typed anywhere.
  EXPECT_EQ(long_status().has_value(), true);
  EXPECT_EQ(desk->typed(), u"");
}

TEST_F(Controlled, VocabularyFromTheDictionary) {
  sign_in("http://127.0.0.1:1/v1/");
  // "Foo" and "  foo " differ only in case and spacing and the third entry is empty. With 150 more
  // terms, the list must come out as one Foo plus termino0 through termino98, 100 in all.
  std::vector<text::user::UserEntry> entries = {{"", "Foo"}, {"", "  foo "}, {"", ""}};
  for (int i = 0; i < 150; ++i) entries.push_back({"", "termino" + std::to_string(i)});
  ASSERT_TRUE(profile::save(app.state<desktop::App>(), entries));
  const auto terms = vocabulary(app);
  ASSERT_EQ(terms.size(), 100u);
  EXPECT_EQ(terms[0], "Foo");
  EXPECT_EQ(terms[1], "termino0");
  EXPECT_EQ(terms[99], "termino98");
}

}  // namespace
}  // namespace zentar::desktop::dictation::fixture

namespace zentar::desktop::dictation::fixture {
namespace {

TEST_F(Controlled, WatcherReportsTheEventTapLeavingAndComingBack) {
  start();
  // The watcher can only notice the tap leaving once the hotkey is listening.
  ASSERT_TRUE(wait_until([] { return hotkey::listening(); }));
  const auto ready = *last_of("engineReady");
  // Losing trust makes the engine report permissionNeeded and moves the tray to 3. Regaining it
  // gives a second engineReady and tray 0.
  keys->set_trusted(false);
  ASSERT_TRUE(wait_kind("permissionNeeded"));
  EXPECT_EQ(kind_of(app.state<EngineStatus>().get()), "permissionNeeded");
  ASSERT_TRUE(wait_until([] { return tray::shown() == 3; }));
  keys->set_trusted(true);
  ASSERT_TRUE(wait_kind("engineReady", 2));
  // The milliseconds measured before the hotkey was installed.
  EXPECT_LE((*last_of("engineReady"))["ms"].get<std::uint64_t>(), ready["ms"].get<std::uint64_t>());
  EXPECT_EQ(kind_of(app.state<EngineStatus>().get()), "engineReady");
  ASSERT_TRUE(wait_until([] { return tray::shown() == 0; }));
}

TEST_F(Controlled, MicrophoneThatDoesNotStartShowsThePanel) {
  // Unplugging before start leaves no microphone to open at the press.
  host->unplug(mic);
  start();
  send(msg::Chord{hotkey::ChordEvent::Pressed});
  ASSERT_TRUE(wait_kind("microphoneFailed"));
  EXPECT_EQ(*last_of("microphoneFailed"), Json::parse(R"({"kind":"microphoneFailed","reason":"no microphone found"})"));
  // The panel is shown and the flag cleared after the event goes out.
  EXPECT_TRUE(wait_until([&] { return *app.window("main")->is_visible(); }));
  EXPECT_TRUE(wait_until([] { return !DICTATING.load(); }));
  EXPECT_FALSE(TRANSCRIBING.load());
}

TEST_F(Controlled, MicrophoneLostWhileHeldStillEndsTheSession) {
  start();
  send(msg::Chord{hotkey::ChordEvent::Pressed});
  ASSERT_TRUE(wait_kind("listening"));
  // Silent audio followed by an unplug: microphoneLost must come before transcribing, and stopped
  // then reports nothing typed and no terms.
  mic->push(std::vector<float>(4800, 0.0f));
  host->unplug(mic);
  ASSERT_TRUE(wait_kind("stopped"));
  const auto k = kinds();
  const auto lost = std::find(k.begin(), k.end(), "microphoneLost");
  ASSERT_NE(lost, k.end());
  EXPECT_LT(lost, std::find(k.begin(), k.end(), "transcribing"));
  EXPECT_EQ(*last_of("stopped"), Json::parse(R"({"kind":"stopped","typedChars":0,"termsToReview":0})"));
  send(msg::Chord{hotkey::ChordEvent::Released});  // only ends the capture
  ASSERT_TRUE(wait_until([] { return !DICTATING.load(); }));
}

}  // namespace
}  // namespace zentar::desktop::dictation::fixture
