// The grammar server as a real child process: the stand-in Java server in a
// component folder laid out like the real one.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "../sidecar_events.hpp"
#include "zentar/core/typist.hpp"
#include "zentar/desktop/sidecar/sidecar.hpp"
#include "zentar/test_support/files.hpp"
#include "zentar/test_support/grammar_standin.hpp"
#include "zentar/test_support/processes.hpp"

namespace zentar::desktop::sidecar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::GrammarComponent;
using test_support::TempDir;
using Events = std::vector<std::string>;

const text::lt::KnownWord kAllKnown = [](std::string_view) { return true; };

class Server : public ::testing::Test {
 protected:
  Server() : component(test_support::make_grammar_component(tmp.path() / "languagetool" / "6.4")) {
    // Probes counted; the real pause kept.
    sidecar.options.sleep = [this](std::chrono::milliseconds d) {
      pauses++;
      std::this_thread::sleep_for(d);
    };
  }
  LtState start() { return sidecar.start(component.java, component.server_dir); }

  TempDir tmp;
  GrammarComponent component;
  Sidecar sidecar;
  std::atomic<int> pauses{0};
};

TEST_F(Server, StartsWithTheExactCommandPublishesAfterWarmUpAndStops) {
  component.configure({"fix\testa\testá\tESTA_TILDE"});
  ASSERT_EQ(locate(component.dir), (Located{component.java, component.server_dir}));
  ASSERT_EQ(start(), LtState::Ready);

  const auto args = component.arguments();
  ASSERT_EQ(args.size(), 6u);
  EXPECT_EQ((std::vector<std::string>(args.begin(), args.end() - 1)),
            (std::vector<std::string>{"-Xmx384m", "-cp", "languagetool-server.jar",
                                      "org.languagetool.server.HTTPServer", "--port"}));
  const int port = std::stoi(args.back());
  EXPECT_GT(port, 0);
  EXPECT_EQ(fs::path(component.working_dir()), fs::canonical(component.server_dir));

  // One successful probe, then three warm-ups, all before the client is published.
  const auto checked = component.checked();
  ASSERT_GE(checked.size(), 4u);
  EXPECT_EQ(checked[checked.size() - 4], "Hola.");
  for (std::size_t i = checked.size() - 3; i < checked.size(); ++i)
    EXPECT_EQ(checked[i], "el paciente esta estable y se le indica que tome el medicamento");

  auto client = current_client(*sidecar.client);
  ASSERT_TRUE(client);
  EXPECT_EQ(client->url, "http://127.0.0.1:" + std::to_string(port) + "/v2/check");
  auto fixed = client->fix("el médico dice que esta bien", kAllKnown);
  ASSERT_TRUE(fixed) << fixed.error().message;
  EXPECT_EQ(fixed->text, "el médico dice que está bien");

  const int pid = component.pid();
  sidecar.stop();
  EXPECT_EQ(current_client(*sidecar.client), std::nullopt);
  EXPECT_TRUE(test_support::process_gone(pid)) << "killed and reaped";
  EXPECT_FALSE(client->fix("esta", kAllKnown)) << "the copy's server is gone";
  sidecar.stop();  // harmless
}

TEST_F(Server, ChildThatExitsAtOnceGivesUpWithoutWaitingTheLimit) {
  component.java_body("exit 3\n");
  EXPECT_EQ(start(), LtState::Unavailable);
  // The give-up follows the first failed probe after the child ended, not 90 s.
  EXPECT_LT(pauses.load(), 40);
  EXPECT_TRUE(test_support::process_gone(component.pid()));
  EXPECT_EQ(current_client(*sidecar.client), std::nullopt);
}

TEST_F(Server, SlowToAnswerIsWaitedFor) {
  component.configure({"delay\t2500"});
  EXPECT_EQ(start(), LtState::Ready);
  EXPECT_GE(pauses.load(), 1) << "probes failed while the server was not listening";
  EXPECT_TRUE(current_client(*sidecar.client));
}

TEST_F(Server, NeverReadyIsKilledAndReapedAtTheLimit) {
  component.configure({"status\t500"});
  sidecar.options.limit = 3s;
  EXPECT_EQ(start(), LtState::Unavailable);
  EXPECT_GE(pauses.load(), 2);
  EXPECT_GE(component.checked().size(), 2u) << "the server answered, only never well";
  EXPECT_TRUE(test_support::process_gone(component.pid())) << "not left as a zombie";
  EXPECT_EQ(current_client(*sidecar.client), std::nullopt);
}

TEST_F(Server, AnAnswerFromAnotherProcessOnThePortDoesNotCountOnceOursHasEnded) {
  // Another local process holds the port that our child was started on; our
  // child fails to bind and exits. That process only answers once ours has
  // ended, so the probe's success is certain to come after.
  httplib::Server stranger;
  std::atomic<int> asked{0};
  stranger.Post("/v2/check", [&](const httplib::Request&, httplib::Response& res) {
    asked++;
    for (int i = 0; i < 60'000 && !test_support::process_zombie(component.pid()) &&
                    !test_support::process_gone(component.pid());
         ++i)
      std::this_thread::sleep_for(1ms);
    res.set_content(R"({"matches":[]})", "application/json");
  });
  const int port = stranger.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { stranger.listen_after_bind(); });
  for (int i = 0; i < 10'000 && !stranger.is_running(); ++i) std::this_thread::sleep_for(1ms);
  sidecar.options.port = [port]() -> std::expected<std::uint16_t, std::string> {
    return static_cast<std::uint16_t>(port);
  };
  sidecar.options.check = 60s;  // the stranger's answer waits for our child's end
  component.java_body("exit 1\n");

  EXPECT_EQ(start(), LtState::Unavailable);
  EXPECT_GE(asked.load(), 1);
  EXPECT_EQ(current_client(*sidecar.client), std::nullopt) << "dictation never goes to another server";
  stranger.stop();
  serving.join();
}

TEST_F(Server, AListenerOnThePortThatIsNotOurChildIsRefused) {
  // Another process of this user took the port first and answers every
  // check, while our child lives on without listening: only the listener's
  // owner tells them apart.
  httplib::Server stranger;
  std::mutex mutex;
  std::vector<std::string> bodies;
  stranger.Post("/v2/check", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mutex);
      bodies.push_back(req.body);
    }
    res.set_content(R"({"matches":[]})", "application/json");
  });
  const int port = stranger.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { stranger.listen_after_bind(); });
  sidecar.options.port = [port]() -> std::expected<std::uint16_t, std::string> {
    return static_cast<std::uint16_t>(port);
  };
  component.java_body("exec sleep 60\n");

  EXPECT_EQ(start(), LtState::Unavailable);
  EXPECT_EQ(current_client(*sidecar.client), std::nullopt) << "dictation never goes to another server";
  EXPECT_TRUE(test_support::process_gone(component.pid())) << "our child killed and reaped";
  {
    // It heard the probe, and nothing after it: no warm-up text.
    std::lock_guard lock(mutex);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0].find("paciente"), std::string::npos);
  }
  stranger.stop();
  serving.join();
}

TEST_F(Server, NothingSecretOnTheServersCommandLine) {
  ASSERT_EQ(start(), LtState::Ready);
  const auto seen = test_support::descendants_seen();
  bool server = false;
  for (const auto& p : seen) {
    if (p.pid == component.pid()) server = true;
    for (const char* secret : {"token", "Bearer", "key", "password", "contraseña"})
      EXPECT_EQ(p.command_line.find(secret), std::string::npos) << p.command_line;
  }
  EXPECT_TRUE(server) << "the grammar server was among the processes seen";
  sidecar.stop();
}

TEST(ServerSwitching, OnTwiceRestartsAndOffStops) {
  TempDir tmp;
  const GrammarComponent component = test_support::make_grammar_component(tmp.path() / "languagetool");
  fixture::SpellingApp a;
  a.sidecar().hooks.installed = [&](framework::App&, const std::string&) -> std::optional<fs::path> {
    return component.dir;
  };
  a.sidecar().hooks.advanced_spelling = [](framework::App&) -> std::optional<bool> { return std::nullopt; };

  switch_language_tool(a.app, true);
  EXPECT_EQ(a.events(2), (Events{"starting", "ready"}));
  const int first = component.pid();
  switch_language_tool(a.app, true);
  EXPECT_EQ(a.events(4), (Events{"starting", "ready", "starting", "ready"}));
  EXPECT_TRUE(test_support::process_gone(first));
  const int second = component.pid();
  EXPECT_NE(first, second);
  EXPECT_TRUE(current_client(*a.sidecar().client));

  // Exit: killed, no event, the state stays ready.
  a.sidecar().stop();
  EXPECT_TRUE(test_support::process_gone(second));
  EXPECT_EQ(a.sidecar().state(), LtState::Ready);

  switch_language_tool(a.app, true);
  a.events(5);
  switch_language_tool(a.app, false);
  // The off waits for the start in progress and comes after its result.
  EXPECT_EQ(a.events(7), (Events{"starting", "ready", "starting", "ready", "starting", "ready", "off"}));
  EXPECT_TRUE(test_support::process_gone(component.pid()));
  EXPECT_EQ(current_client(*a.sidecar().client), std::nullopt);
}

// Dictation typed with the grammar server's fixes, through the typist.
std::shared_ptr<const text::Speller> speller() {
  auto s = text::Speller::from_texts({.aff = "SET UTF-8\n",
                                      .dic = "8\nel\npaciente\nmédico\ndice\nque\nestable\nbien\nhoy\n",
                                      .term_lists = {},
                                      .spelling_words = ""});
  EXPECT_TRUE(s.has_value());
  return std::make_shared<const text::Speller>(std::move(*s));
}

TEST_F(Server, DictationIsTypedWithTheGrammarFixes) {
  component.configure({"fix\testa\testá\tESTA_TILDE", "fix\tcomo\tcómo\tCOMO", "fix\tel\tél\tDE_TILDE_XX"});
  ASSERT_EQ(start(), LtState::Ready);

  const std::vector<std::string> words = {"el", "médico", "dice", "que", "esta", "estable", "y", "pregunta", "como",
                                          "sigue"};
  // As the dictation controller does: the client copied out of the slot.
  core::Typist typist =
      core::Typist(text::Corrector::for_profile_with_templates({}, {}, false, speller()))
          .with_language_tool(current_client(*sidecar.client));
  ASSERT_TRUE(typist.has_language_tool());
  const auto action = typist.update(words, true, true);
  ASSERT_TRUE(action);
  const auto* typed = std::get_if<core::Action::Type>(&action->step);
  ASSERT_NE(typed, nullptr);
  // Accent fixes of accepted rules only: "él" comes from a rule not accepted.
  EXPECT_EQ(typed->text, "El médico dice que está estable y pregunta cómo sigue");
  EXPECT_EQ(typist.lt_failures(), 0);

  // Once the server is stopped, dictation goes on without its fixes.
  sidecar.stop();
  core::Typist later = core::Typist(text::Corrector::for_profile_with_templates({}, {}, false, speller()))
                           .with_language_tool(current_client(*sidecar.client));
  EXPECT_FALSE(later.has_language_tool());
  EXPECT_EQ(later.correct("el paciente esta estable"), "El paciente esta estable");
}

}  // namespace
}  // namespace zentar::desktop::sidecar
