// Recording jobs end to end: a spoken file made at test time goes through the
// decoder, the file transcriber and the stand-in product server; the
// transcript is rendered, saved and handed to the dictation controller; the
// summary runs against the stand-in language-model server.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "zentar/base/wav.hpp"
#include "zentar/desktop/dictation/dictation.hpp"
#include "zentar/desktop/grabacion/grabacion.hpp"
#include "zentar/desktop/account/servidor.hpp"
#include "zentar/desktop/account/session.hpp"
#include "zentar/test_support/files.hpp"
#include "zentar/test_support/llm_standin.hpp"
#include "zentar/test_support/product_server.hpp"
#include "zentar/test_support/speech.hpp"

namespace zentar::desktop::grabacion {
namespace {

using namespace std::chrono_literals;
using test_support::Reply;

// A scripted answer of the stand-in product server.
Reply answer(int status, std::string body, std::chrono::milliseconds delay = 0ms, bool drop = false) {
  // This builds one scripted server answer: the status, the body, a delay before answering, and
  // drop, which the failure table uses for a lost connection.
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.delay = delay;
  r.drop = drop;
  return r;
}

// Every event the application emits, with a bounded wait for one.
class Events {
 public:
  explicit Events(const framework::App& app) : app_(app) {
    // Every emitted event is recorded under the mutex and wakes waiters; the destructor unlistens,
    // so the callback never outlives this object.
    id_ = app.listen([this](const framework::Emitted& e) {
      std::lock_guard lock(mutex_);
      seen_.push_back(e);
      changed_.notify_all();
    });
  }
  ~Events() { app_.unlisten(id_); }

  // Waits (at most 120 s) until an event of `name` has a kind in `kinds`.
  std::optional<Json> wait(std::string_view name, std::initializer_list<std::string_view> kinds,
                           std::size_t skip = 0) {
    std::unique_lock lock(mutex_);
    std::optional<Json> found;
    // On each wake, every seen event is scanned again. Events named name whose kind is in kinds
    // are counted in emission order, and the match numbered skip is returned, so skip 1 gives the
    // second match. On timeout the result is empty.
    changed_.wait_for(lock, 120s, [&] {
      std::size_t n = 0;
      for (const auto& e : seen_)
        if (e.name == name)
          for (auto k : kinds)
            if (e.payload["kind"] == k && n++ == skip) {
              found = e.payload;
              return true;
            }
      return false;
    });
    return found;
  }
  std::vector<std::pair<std::string, Json>> all() {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::string, Json>> out;
    for (const auto& e : seen_) out.emplace_back(e.name, e.payload);
    return out;
  }
  // Goes through all(), so it takes a snapshot and holds no lock itself.
  std::vector<std::string> kinds(std::string_view name) {
    std::vector<std::string> out;
    for (const auto& [n, p] : all())
      if (n == name) out.push_back(p["kind"].get<std::string>());
    return out;
  }

 private:
  framework::App app_;
  framework::ListenerId id_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<framework::Emitted> seen_;
};

// Two spoken sentences with a long silence between them: two pieces.
const std::filesystem::path& fixture() {
  // The statics build the fixture once per process for every test. If synthesis fails, file stays
  // empty, so SetUp skips and a later call tries again.
  static test_support::TempDir dir;
  static std::filesystem::path file;
  if (file.empty()) {
    auto first = test_support::spoken(dir.path(), "Buenos días doctor.", 0.5, 3.0);
    auto second = test_support::spoken(dir.path(), "Gracias por venir.", 0.5, 1.0);
    if (!first || !second) return file;
    first->insert(first->end(), second->begin(), second->end());
    // The two sample runs are joined end to end and encoded as one WAV at 16000 Hz.
    const auto bytes = base::encode_wav16(*first, 16000);
    file = dir.path() / "consulta del lunes.wav";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
  }
  return file;
}

// Wires a scripted server (two "transcribir" answers by default, one per piece), a signed-in
// session and a dictation receiver. Its hooks report no installed component, report a download
// failure only for "hablantes" when one is set, and give llm_dir only for "resumen". Eight
// processor threads should become 4 server threads.
struct Rig {
  test_support::ProductServer server;
  std::shared_ptr<MemorySession> session = std::make_shared<MemorySession>();
  framework::App app{framework::AppConfig{"com.zentar.test", "Zentar", "0.1.0", {}}};
  base::Receiver<dictation::Msg> controller;
  std::optional<std::filesystem::path> llm_dir;
  std::function<void()> on_fetch;
  std::optional<std::string> speaker_models_failure;  // the store's reason, when their download failed

  explicit Rig(std::vector<Reply> replies = {answer(200, R"({"texto":"Buenos días, doctor."})"),
                                             answer(200, R"({"texto":"Gracias por venir."})")}) {
    server.script("transcribir", std::move(replies));
    session->sign_in("ana@clinica.co", "tok-123");
    app.manage(std::make_shared<desktop::App>(desktop::App{server.base(), session, nullptr, {}}));
    controller = dictation::manage(app);
    Hooks hooks;
    hooks.installed = [](const framework::App&, std::string_view) { return std::nullopt; };
    hooks.failure = [this](const framework::App&, std::string_view name) {
      return name == "hablantes" ? speaker_models_failure : std::nullopt;
    };
    hooks.fetch_now = [this](const framework::App&,
                             std::string_view name) -> std::expected<std::filesystem::path, std::string> {
      if (on_fetch) on_fetch();
      if (name != "resumen" || !llm_dir) return std::unexpected(std::string("No está disponible."));
      return *llm_dir;
    };
    hooks.dictation_poll = 5ms;
    hooks.model.poll_interval = 10ms;
    hooks.processor_threads = [] { return 8u; };
    manage(app, std::move(hooks));
  }

  bool idle_soon() {
    // Polls at most 12000 × 10 ms, that is 120 s, for the busy flag to drop.
    for (int i = 0; i < 12000 && app.state<Recordings>().busy.load(); ++i) std::this_thread::sleep_for(10ms);
    return !app.state<Recordings>().busy.load();
  }
  // The paragraph lists handed to the controller, in order.
  std::vector<std::optional<std::vector<std::string>>> longs() {
    std::vector<std::optional<std::vector<std::string>>> out;
    // Drains the receiver and keeps only Long messages; an empty entry is the stop that
    // start_recording sends.
    while (auto m = controller.try_recv())
      if (auto* l = std::get_if<dictation::msg::Long>(&*m)) out.push_back(l->paragraphs);
    return out;
  }
};

// Runs a transcription of the fixture to its end and returns the final job.
Json transcribe_fixture(Rig& rig, Events& events) {
  EXPECT_TRUE(start_recording(rig.app, fixture().string(), false, std::nullopt, false));
  // Json() (null) is returned when no end event arrives within the wait.
  auto end = events.wait(JOB_EVENT, {"ready", "failed", "cancelled", "idle"});
  EXPECT_TRUE(rig.idle_soon());
  return end.value_or(Json());
}

class Grabacion : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty fixture path means the speech tools were missing.
    if (fixture().empty()) GTEST_SKIP() << "espeak-ng and sox are needed";
  }
};

TEST_F(Grabacion, FileToTranscriptThenRenderedSavedAndHandedOver) {
  Rig rig;
  Events events(rig.app);
  const Json ready = transcribe_fixture(rig, events);
  ASSERT_EQ(ready["kind"], "ready") << ready.dump();
  // 47 characters reach the end of the file value, which shows "kind" comes first, followed by
  // "file".
  EXPECT_EQ(ready.dump().substr(0, 47), R"({"kind":"ready","file":"consulta del lunes.wav")");
  // Each of the two sentences has three words.
  EXPECT_EQ(ready["words"], 6);
  // Speakers were not asked for, so no paragraph has an index and the count is 0.
  EXPECT_EQ(ready["speakers"], 0);
  EXPECT_TRUE(ready["stopped"].is_null());
  EXPECT_NEAR(ready["seconds"].get<double>(), ready["done"].get<double>(), 0.01);

  // The order of the reports: the summary forgotten first, then the job.
  auto all = events.all();
  ASSERT_GE(all.size(), 4u);
  // The summary's idle report comes from start_recording itself, before the thread's first job
  // report.
  EXPECT_EQ(all[0].first, "resumen");
  EXPECT_EQ(all[0].second, (Json{{"kind", "idle"}}));
  EXPECT_EQ(all[1].second, (Json{{"kind", "preparing"}, {"step", "Abriendo la grabación"}}));
  const auto kinds = events.kinds(JOB_EVENT);
  EXPECT_EQ(kinds.front(), "preparing");
  EXPECT_EQ(kinds[1], "transcribing");
  EXPECT_EQ(kinds[kinds.size() - 2], "preparing");
  EXPECT_EQ(kinds.back(), "ready");
  const auto t = std::ranges::find_if(all, [](auto& e) { return e.second["kind"] == "transcribing"; });
  EXPECT_EQ(t->second["file"], "consulta del lunes.wav");
  EXPECT_FALSE(t->second["waiting"].get<bool>());
  EXPECT_TRUE(t->second["total"].is_number());
  // eta is null because it needs more than 30 s transcribed.
  EXPECT_TRUE(t->second["eta"].is_null());

  // Each piece went as a recording with the account's token.
  const auto requests = rig.server.requests();
  // One request per piece: the silence splits the file in two.
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.headers.find("X-Quenlar-Modo")->second, "grabacion");
    EXPECT_EQ(r.headers.find("Authorization")->second, "Bearer tok-123");
  }

  // recording_text in every form.
  const std::vector<std::string> none;
  const auto plain = recording_text(rig.app, "transcripcion", none, false);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(*plain, "Buenos días, doctor.\n\nGracias por venir.");
  // "" selects the transcript. Names are given, but no paragraph has a speaker, so no label
  // appears.
  const auto timed = recording_text(rig.app, "", std::vector<std::string>{"Juez"}, true);
  ASSERT_TRUE(timed);
  EXPECT_TRUE(timed->starts_with("[00:00:0")) << *timed;
  EXPECT_NE(timed->find("\n\n[00:00:0"), std::string::npos) << *timed;
  EXPECT_EQ(timed->find("Juez"), std::string::npos) << "no speakers, no names";
  // The key is case-sensitive, so "Resumen" returns the transcript.
  EXPECT_EQ(recording_text(rig.app, "Resumen", none, false), plain);
  EXPECT_EQ(recording_text(rig.app, "resumen", none, false), std::unexpected(std::string(NO_SUMMARY)));
  EXPECT_EQ(recording_speakers(rig.app), 0u);

  // Saved: byte-order mark, CR LF, replaced as a whole on a second save.
  test_support::TempDir out;
  const auto path = out.path() / "transcripcion.txt";
  // The file is first filled with 500 bytes, so a shorter export must replace it whole.
  std::ofstream(path) << std::string(500, 'x');
  ASSERT_TRUE(save_recording(rig.app, path, "transcripcion", none, false));
  EXPECT_EQ(test_support::read_file(path.string()), "\xEF\xBB\xBF" "Buenos días, doctor.\r\n\r\nGracias por venir.");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.path()), {}), 1) << "no temporary left";
  const auto failed = save_recording(rig.app, out.path() / "falta" / "x.txt", "transcripcion", none, false);
  // mkostemp fails in the missing folder, and its system message follows the SAVE_FAILED prefix.
  EXPECT_EQ(failed, std::unexpected(std::string("No se pudo guardar: No such file or directory")));
  // The text is fetched before the file is touched, so a missing summary fails first.
  EXPECT_EQ(save_recording(rig.app, path, "resumen", none, false), std::unexpected(std::string(NO_SUMMARY)));

  // Handed to the controller as a long text, one piece per paragraph.
  rig.longs();
  ASSERT_TRUE(write_recording(rig.app, "transcripcion", none, true));
  auto longs = rig.longs();
  ASSERT_EQ(longs.size(), 1u);
  ASSERT_TRUE(longs[0].has_value());
  ASSERT_EQ(longs[0]->size(), 2u);
  // Times were asked for, so the second piece ends with its clock mark and then the text.
  EXPECT_TRUE((*longs[0])[1].ends_with("] Gracias por venir.")) << (*longs[0])[1];

  // The status pair; then a wipe leaves nothing.
  EXPECT_EQ(to_json(recording_status(rig.app).first), ready);
  forget(rig.app);
  const auto [job, summary] = recording_status(rig.app);
  EXPECT_EQ(to_json(job), (Json{{"kind", "idle"}}));
  EXPECT_EQ(to_json(summary), (Json{{"kind", "idle"}}));
  EXPECT_EQ(recording_text(rig.app, "transcripcion", none, false), std::unexpected(std::string(NO_TRANSCRIPT)));
}

TEST_F(Grabacion, RefusedSignedOutOrWhileBusyAndCancelled) {
  // One answer delayed 3 s keeps the job running while the refusals below are checked.
  Rig rig({answer(200, R"({"texto":"uno"})", 3s)});
  Events events(rig.app);
  rig.session->sign_out();
  // A count of 0 is passed to exercise the zero-means-none rule, but the sign-in check refuses
  // first.
  EXPECT_EQ(start_recording(rig.app, fixture().string(), false, 0, false),
            std::unexpected(std::string(SIGNED_OUT)));
  EXPECT_FALSE(rig.app.state<Recordings>().busy.load());
  EXPECT_TRUE(events.all().empty()) << "nothing changes";

  rig.session->sign_in("ana@clinica.co", "tok-123");
  ASSERT_TRUE(start_recording(rig.app, fixture().string(), false, 0, false));
  EXPECT_EQ(rig.longs(), (std::vector<std::optional<std::vector<std::string>>>{std::nullopt}))
      << "a long text still being typed stops";
  EXPECT_EQ(start_recording(rig.app, fixture().string(), false, std::nullopt, false),
            std::unexpected(std::string(JOB_RUNNING)));
  // The summary shares the busy flag, so it is refused too.
  EXPECT_EQ(start_summary(rig.app, {}), std::unexpected(std::string(WAIT_FOR_JOB)));
  // Mid-way: the first piece is at the server.
  for (int i = 0; i < 6000 && rig.server.requests().empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(rig.server.requests().empty());
  cancel_recording(rig.app);
  const auto end = events.wait(JOB_EVENT, {"ready", "failed", "cancelled", "idle"});
  ASSERT_TRUE(rig.idle_soon());
  EXPECT_EQ(end, (Json{{"kind", "cancelled"}}));
  EXPECT_EQ(recording_text(rig.app, "", {}, false), std::unexpected(std::string(NO_TRANSCRIPT)));
  // The summary start fails at text_of, and the busy flag is freed on that path.
  EXPECT_EQ(start_summary(rig.app, {}), std::unexpected(std::string(NO_TRANSCRIPT)));
  EXPECT_FALSE(rig.app.state<Recordings>().busy.load()) << "a failed summary start frees the flag";
}

TEST_F(Grabacion, WaitsWhileDictatingAndAWipeEndsItIdle) {
  Rig rig({answer(200, R"({"texto":"uno"})", 1s)});
  Events events(rig.app);
  // Lowered again whatever happens, so no other test waits on it.
  struct Dictating {
    Dictating() { dictation::DICTATING.store(true); }
    ~Dictating() { dictation::DICTATING.store(false); }
  };
  std::optional<Dictating> dictating(std::in_place);
  ASSERT_TRUE(start_recording(rig.app, fixture().string(), false, std::nullopt, false));
  const auto waiting = events.wait(JOB_EVENT, {"transcribing"});
  dictating.reset();
  ASSERT_TRUE(waiting);
  EXPECT_TRUE((*waiting)["waiting"].get<bool>());
  // skip 1 selects the second transcribing event, reported once dictation was lowered.
  const auto going = events.wait(JOB_EVENT, {"transcribing"}, 1);
  ASSERT_TRUE(going);
  EXPECT_FALSE((*going)["waiting"].get<bool>()) << "reported at once after the wait";
  // A wipe while the job runs must end the job idle, with no transcript kept.
  forget(rig.app);
  ASSERT_TRUE(rig.idle_soon());
  EXPECT_EQ(events.kinds(JOB_EVENT).back(), "idle");
  EXPECT_EQ(recording_text(rig.app, "", {}, false), std::unexpected(std::string(NO_TRANSCRIPT)));
}

// A wipe that comes as the job reports its transcript: whatever the order,
// the page ends with nothing shown and nothing kept.
TEST_F(Grabacion, AWipeRacingTheReadyReportLeavesNothing) {
  // Three rounds vary the timing between the wipe and the job's last steps.
  for (int round = 0; round < 3; ++round) {
    Rig rig;
    Events events(rig.app);
    std::jthread wiper;
    const auto id = rig.app.listen([&](const framework::Emitted& e) {
      // On the ready event, forget is started on a thread of its own, racing whatever the job
      // still does after reporting.
      if (e.name == JOB_EVENT && e.payload["kind"] == "ready") wiper = std::jthread([&] { forget(rig.app); });
    });
    ASSERT_TRUE(start_recording(rig.app, fixture().string(), false, std::nullopt, false));
    ASSERT_TRUE(rig.idle_soon());
    // Waits until the listener has started the wiper thread.
    for (int i = 0; i < 6000 && !wiper.joinable(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(wiper.joinable());
    wiper.join();
    rig.app.unlisten(id);
    EXPECT_EQ(events.kinds(JOB_EVENT).back(), "idle");
    EXPECT_EQ(to_json(recording_status(rig.app).first), (Json{{"kind", "idle"}}));
    EXPECT_EQ(recording_text(rig.app, "", {}, false), std::unexpected(std::string(NO_TRANSCRIPT)));
  }
}

// A failure of the server while the file is transcribed, by kind: what the
// page ends with.
TEST_F(Grabacion, ServerFailuresKeepWhatWasTranscribed) {
  struct Case {
    Reply second;
    std::string kind;
    std::string note_start;
  };
  // In each case the second piece fails. The job still ends ready, with a stopped note giving the
  // reason and how far it got, and the first piece's text is kept.
  const std::vector<Case> cases = {
      {answer(200, "{}", 0ms, true), "ready", "Se perdió la conexión a internet: se transcribió hasta 00:00:0"},
      {answer(500, "{}"), "ready", "El servicio de transcripción falló: se transcribió hasta 00:00:0"},
      {answer(401, "{}"), "ready", "La sesión se cerró: se transcribió hasta 00:00:0"},
      {answer(426, "{}"), "ready", "Quenlar necesita una versión más nueva: se transcribió hasta 00:00:0"},
  };
  for (const auto& c : cases) {
    Rig rig({answer(200, R"({"texto":"Buenos días, doctor."})"), c.second});
    Events events(rig.app);
    const Json end = transcribe_fixture(rig, events);
    ASSERT_EQ(end["kind"], c.kind) << end.dump();
    EXPECT_TRUE(end["stopped"].get<std::string>().starts_with(c.note_start)) << end.dump();
    EXPECT_EQ(recording_text(rig.app, "", {}, false), "Buenos días, doctor.");
  }
  // Refused at the first piece: nothing to keep, the job fails.
  Rig rig({answer(401, "{}")});
  Events events(rig.app);
  // With no piece transcribed there is nothing to keep, so the job fails with SESSION_ENDED.
  EXPECT_EQ(transcribe_fixture(rig, events), (Json{{"kind", "failed"}, {"reason", std::string(SESSION_ENDED)}}));
}

TEST_F(Grabacion, UnreadableTruncatedAndSpeakerFiles) {
  test_support::TempDir dir;
  {
    Rig rig;
    Events events(rig.app);
    std::ofstream(dir.path() / "nota.txt") << "no es audio";
    ASSERT_TRUE(start_recording(rig.app, (dir.path() / "nota.txt").string(), false, std::nullopt, false));
    EXPECT_EQ(events.wait(JOB_EVENT, {"failed"}),
              (Json{{"kind", "failed"}, {"reason", "Este formato de archivo no se puede leer."}}));
    ASSERT_TRUE(rig.idle_soon());
    // A file that is not audio stops while preparing; no transcribing event is sent.
    EXPECT_EQ(events.kinds(JOB_EVENT), (std::vector<std::string>{"preparing", "failed"}));

    // The installed hook reports no components, so asking for speakers fails. skip 1 passes over
    // the earlier failure in this same rig.
    ASSERT_TRUE(start_recording(rig.app, fixture().string(), true, 2, false));
    EXPECT_EQ(events.wait(JOB_EVENT, {"failed"}, 1),
              (Json{{"kind", "failed"}, {"reason", std::string(NO_SPEAKER_MODELS)}}));
    ASSERT_TRUE(rig.idle_soon());
  }
  // A file cut short keeps what it holds, with a note of why and how far.
  const auto whole = test_support::read_file(fixture().string());
  const auto cut = dir.path() / "cortado.wav";
  // The last 16000 bytes are dropped from the WAV.
  std::ofstream(cut, std::ios::binary) << whole.substr(0, whole.size() - 16000);
  Rig rig;
  Events events(rig.app);
  ASSERT_TRUE(start_recording(rig.app, cut.string(), false, std::nullopt, false));
  const auto end = events.wait(JOB_EVENT, {"ready", "failed"});
  ASSERT_TRUE(rig.idle_soon());
  ASSERT_EQ((*end)["kind"], "ready") << end->dump();
  EXPECT_TRUE((*end)["stopped"].get<std::string>().starts_with("La lectura del archivo se detuvo antes del final"))
      << end->dump();
  EXPECT_NE((*end)["stopped"].get<std::string>().find(". Se transcribió hasta 00:00:0"), std::string::npos);
}

TEST_F(Grabacion, SpeakersAskedWithoutTheirModelsSayWhetherTheDownloadFailed) {
  const std::string reason = "Sin conexión con el servidor de Quenlar. Se reintenta solo. (HTTP 503)";
  struct Case {
    const char* what;
    std::optional<std::string> failure;
    std::string text;
  } cases[] = {
      {"still downloading", std::nullopt, std::string(NO_SPEAKER_MODELS)},
      {"download failed", reason,
       "No se pudieron descargar los modelos para identificar a quién habla. " + reason +
           " Desactive esa opción para transcribir sin ellos."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.speaker_models_failure = c.failure;
    Events events(rig.app);
    ASSERT_TRUE(start_recording(rig.app, fixture().string(), true, std::nullopt, false));
    EXPECT_EQ(events.wait(JOB_EVENT, {"failed"}), (Json{{"kind", "failed"}, {"reason", c.text}}));
    ASSERT_TRUE(rig.idle_soon());
    // The speaker-model check comes before any request is sent.
    EXPECT_TRUE(rig.server.requests().empty()) << "nothing sent before the models are there";
  }
}

Json summary_script(int delay_ms) {
  // The first scripted reply mentions 5 days, a figure the transcript never says, so verification
  // should flag "5".
  Json facts = test_support::llm_reply("[00:00:00]\n- Saludo al doctor, 5 días de dolor");
  facts["delayMs"] = delay_ms;
  return Json{{"replies", Json::array({facts, test_support::llm_reply("1"), test_support::llm_reply("1"),
                                       test_support::llm_reply("1")})}};
}

// A finished transcript and a language model that answers from `script`.
void transcribed_with_model(Rig& rig, Events& events, const test_support::LlmComponent& llm) {
  // A fatal assertion here returns only from this helper, not from the calling test.
  ASSERT_EQ(transcribe_fixture(rig, events)["kind"], "ready");
  rig.llm_dir = llm.dir();
}

TEST_F(Grabacion, SummaryJobWithTheLocalModel) {
  Rig rig;
  Events events(rig.app);
  test_support::LlmComponent llm(summary_script(0));
  transcribed_with_model(rig, events, llm);
  ASSERT_TRUE(start_summary(rig.app, {"Paciente"}));
  // skip 1 passes over the summary idle event sent when the transcription started.
  const auto end = events.wait(SUMMARY_EVENT, {"ready", "failed", "idle"}, 1);
  ASSERT_TRUE(rig.idle_soon());
  ASSERT_TRUE(end);
  ASSERT_EQ((*end)["kind"], "ready") << end->dump();
  EXPECT_EQ((*end)["unsupported"], Json::array({"5"})) << "the figure the recording never said";
  const auto kinds = events.kinds(SUMMARY_EVENT);
  // kinds[0] is that same idle event, so the job's own reports start at index 1.
  EXPECT_EQ(std::vector<std::string>(kinds.begin() + 1, kinds.begin() + 4),
            (std::vector<std::string>{"downloading", "starting", "working"}));
  EXPECT_EQ((*events.wait(SUMMARY_EVENT, {"working"}))["step"], "Leyendo la transcripción");
  const auto start = llm.log("start");
  ASSERT_EQ(start.size(), 1u);
  // The hook gives 8 processor threads, and server_threads halves that to 4.
  EXPECT_NE(start[0].dump().find("\"4\""), std::string::npos) << "half of 8 threads: " << start[0].dump();
  const auto summary = recording_text(rig.app, "resumen", {}, false);
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_NE(summary->find("5 días"), std::string::npos) << *summary;

  // A new transcription drops the summary.
  ASSERT_EQ(transcribe_fixture(rig, events)["kind"], "ready");
  EXPECT_EQ(recording_text(rig.app, "resumen", {}, false), std::unexpected(std::string(NO_SUMMARY)));
}

TEST_F(Grabacion, ASummaryTheModelRefusesShowsNoStatus) {
  Rig rig;
  Events events(rig.app);
  test_support::LlmComponent llm(
      Json{{"replies", Json::array({Json{{"status", 503}, {"errorMessage", "Loading model"}}})}});
  transcribed_with_model(rig, events, llm);
  ASSERT_TRUE(start_summary(rig.app, {}));
  const auto end = events.wait(SUMMARY_EVENT, {"ready", "failed", "idle"}, 1);
  ASSERT_TRUE(rig.idle_soon());
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, (Json{{"kind", "failed"}, {"reason", std::string(resumen::MODEL_ERROR)}}));
  // The model's HTTP status must not leak into the reason shown.
  EXPECT_EQ(end->dump().find("503"), std::string::npos);
}

// Cancelled, or wiped by an account change, while the model works: the
// server dies and the page goes back to idle with no summary.
TEST_F(Grabacion, SummaryCancelledOrWipedWhileWorkingEndsIdle) {
  for (const bool wipe_it : {false, true}) {
    Rig rig;
    Events events(rig.app);
    // A ten-minute delay keeps the model working until the cancel or wipe arrives.
    test_support::LlmComponent llm(summary_script(600000));
    transcribed_with_model(rig, events, llm);
    ASSERT_TRUE(start_summary(rig.app, {}));
    ASSERT_TRUE(events.wait(SUMMARY_EVENT, {"working"}));
    // Waits for the first chat request, so the stop comes while the model is working.
    for (int i = 0; i < 3000 && llm.log("chat").empty(); ++i) std::this_thread::sleep_for(10ms);
    if (wipe_it)
      forget(rig.app);
    else
      cancel_summary(rig.app);
    ASSERT_TRUE(rig.idle_soon());
    EXPECT_EQ(events.kinds(SUMMARY_EVENT).back(), "idle") << wipe_it;
    EXPECT_EQ(recording_text(rig.app, "resumen", {}, false), std::unexpected(std::string(NO_SUMMARY)));
  }

  // Cancelled while the component downloads: the server never starts.
  Rig rig;
  Events events(rig.app);
  test_support::LlmComponent llm(summary_script(0));
  transcribed_with_model(rig, events, llm);
  // The cancel arrives during the fetch; summary checks the flag right after it and returns before
  // starting any server.
  rig.on_fetch = [&] { cancel_summary(rig.app); };
  ASSERT_TRUE(start_summary(rig.app, {}));
  ASSERT_TRUE(rig.idle_soon());
  EXPECT_TRUE(llm.log("start").empty());
  const auto kinds = events.kinds(SUMMARY_EVENT);
  EXPECT_EQ(std::vector<std::string>(kinds.end() - 2, kinds.end()), (std::vector<std::string>{"downloading", "idle"}));

  // An unexpected failure inside the job still frees the flag and says so.
  rig.on_fetch = [] { throw std::runtime_error("boom"); };
  ASSERT_TRUE(start_summary(rig.app, {}));
  ASSERT_TRUE(rig.idle_soon());
  EXPECT_EQ(to_json(recording_status(rig.app).second),
            (Json{{"kind", "failed"},
                  {"reason", "Error interno. Intente de nuevo; si se repite, escriba a soporte@quenlar.co."}}));
}

}  // namespace
}  // namespace zentar::desktop::grabacion
