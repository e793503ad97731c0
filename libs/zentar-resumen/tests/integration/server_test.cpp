// The local language-model server against the stand-in llama-server, run as
// a real child process.
#include "zentar/resumen/server.hpp"

#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "zentar/http/client.hpp"
#include "standin.hpp"
#include "zentar/test_support/grammar_standin.hpp"
#include "zentar/test_support/processes.hpp"

namespace zentar::resumen {
namespace {

using namespace std::chrono_literals;
using base::json::Json;
using test_support::LlmComponent;
using test_support::llm_reply;

bool answers(const std::string& base_url) {
  http::Request r;
  r.url = base_url + "/health";
  r.timeout = 2s;
  return http::send(r).has_value();
}

TEST(LocalModel, StartsWithItsCommandLineAndAPerRunKey) {
  LlmComponent c(Json{{"threads", 3}, {"healthNotReady", 2}});
  std::string url;
  {
    auto model = LocalModel::start(c.server(), c.model(), 3, fast());
    ASSERT_TRUE(model) << model.error();
    url = model->base_url();
    ASSERT_TRUE(url.starts_with("http://127.0.0.1:"));
    const std::string port = url.substr(std::string("http://127.0.0.1:").size());

    const auto start = c.log("start");
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(start[0]["args"], Json::array({"-m", c.model().string(), "--host", "127.0.0.1", "--port", port, "-c",
                                             "16384", "-np", "1", "-t", "3", "--no-webui", "--cache-ram", "0",
                                             "--log-disable", "--chat-template-kwargs",
                                             R"({"enable_thinking":false})"}));
    // The key travels in the environment, never on the command line.
    EXPECT_EQ(start[0]["keyLength"], 64);
    // 503 twice while loading, then the first 200 ends the start; every poll
    // carries the key.
    const auto health = c.log("health");
    ASSERT_EQ(health.size(), 3u);
    EXPECT_EQ(health[0]["ready"], false);
    EXPECT_EQ(health[2]["ready"], true);
    for (const auto& h : health) EXPECT_EQ(h["authorized"], true);
    EXPECT_TRUE(answers(url));
  }
  // Dropping the model killed the server.
  EXPECT_FALSE(answers(url));
}

TEST(LocalModel, TheKeyNeverShowsOnAnyCommandLine) {
  LlmComponent c(Json::object());
  auto model = LocalModel::start_in(c.dir(), 1, fast());
  ASSERT_TRUE(model) << model.error();
  const auto seen = test_support::descendants_seen();
  std::size_t servers = 0;
  for (const auto& p : seen) {
    const std::string key = test_support::environment_value(p.pid, "LLAMA_API_KEY");
    if (key.empty()) continue;
    ++servers;
    EXPECT_EQ(key.size(), 64u);
    EXPECT_EQ(p.command_line.find(key), std::string::npos) << p.command_line;
    EXPECT_EQ(p.command_line.find("key"), std::string::npos) << p.command_line;
  }
  EXPECT_EQ(servers, 1u);
}

TEST(LocalModel, StartFailures) {
  auto missing = LocalModel::start("/nonexistent/llama-server", "modelo.gguf", 1, fast());
  EXPECT_EQ(missing, std::unexpected(std::string("No se pudo iniciar el modelo de resumen: No such file or directory")));

  LlmComponent damaged(Json{{"exitAtStart", 3}});
  EXPECT_EQ(LocalModel::start_in(damaged.dir(), 1, fast()),
            std::unexpected(std::string("El modelo de resumen se cerró al iniciar (exit status: 3).")));

  // The stand-in refuses a command line it does not expect.
  LlmComponent wrong_threads(Json{{"threads", 5}});
  EXPECT_EQ(LocalModel::start_in(wrong_threads.dir(), 2, fast()),
            std::unexpected(std::string("El modelo de resumen se cerró al iniciar (exit status: 2).")));
}

TEST(LocalModel, TheStartLimitIsCheckedAfterEachFailedPoll) {
  // Exactly 300 s still counts as in time: one more poll is made.
  struct Case {
    std::chrono::seconds step;
    std::size_t polls;
  };
  for (const auto& [step, polls] : {Case{100s, 4}, Case{150s, 3}, Case{301s, 1}}) {
    LlmComponent c(Json{{"healthNotReady", 1000000}});
    auto options = fast();
    auto t = std::chrono::steady_clock::time_point{};
    options.now = [&t, step = step] { return std::exchange(t, t + step); };
    // Count only polls that reach the server.
    options.on_spawned = [&c](const Stopper&) { ASSERT_TRUE(wait_for_log(c, "listening", 1)); };
    auto model = LocalModel::start_in(c.dir(), 1, options);
    EXPECT_EQ(model, std::unexpected(std::string("El modelo de resumen tardó demasiado en iniciar.")));
    EXPECT_EQ(c.log("health").size(), polls) << step.count();
  }
}

TEST(LocalModel, AHangingHealthPollDoesNotHoldTheStart) {
  LlmComponent c(Json{{"healthDelayMs", 600000}});
  auto options = fast();
  options.health_timeout = 100ms;
  options.start_limit = 0ms;  // the first failed poll is already too late
  // The first poll reaches the server and hangs there.
  options.on_spawned = [&c](const Stopper&) { ASSERT_TRUE(wait_for_log(c, "listening", 1)); };
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(LocalModel::start_in(c.dir(), 1, options),
            std::unexpected(std::string("El modelo de resumen tardó demasiado en iniciar.")));
  EXPECT_LT(std::chrono::steady_clock::now() - began, 60s);  // far below the stand-in's 600 s
}

TEST(LocalModel, AStopperKillsAServerStillStarting) {
  LlmComponent c(Json{{"healthNotReady", 1000000}});
  auto options = fast();
  options.poll_interval = 500ms;
  Stopper kept;
  std::jthread canceller;
  options.on_spawned = [&](const Stopper& s) {
    kept = s;
    canceller = std::jthread([&c, s] {
      if (wait_for_log(c, "health", 1)) s.stop();
    });
  };
  auto model = LocalModel::start_in(c.dir(), 1, options);
  EXPECT_EQ(model, std::unexpected(std::string("El modelo de resumen se cerró al iniciar (signal: 9 (SIGKILL)).")));
  EXPECT_FALSE(kept.empty());
  kept.stop();  // harmless afterwards
}

TEST(LocalModel, OnlyOurOwnChildsHealthCounts) {
  // The stand-in leaves at once; another process on its port answers 200.
  LlmComponent c(Json{{"impostor", true}});
  EXPECT_EQ(LocalModel::start_in(c.dir(), 1, fast()),
            std::unexpected(std::string("El modelo de resumen se cerró al iniciar (exit status: 0).")));
}

TEST(LocalModel, AListenerOnThePortThatIsNotOurChildIsRefused) {
  // Another process of this user took the port first and answers every poll.
  httplib::Server foreign;
  std::atomic<int> polls{0};
  foreign.Get("/health", [&](const httplib::Request&, httplib::Response& res) {
    polls++;
    res.set_content(R"({"status":"ok"})", "application/json");
  });
  const int port = foreign.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::jthread serving([&] { foreign.listen_after_bind(); });

  // Our child lives on without ever listening, so only the listener's owner
  // tells the two apart.
  test_support::TempDir dir;
  const auto program = dir.path() / "llama-server";
  test_support::write_file(program, "#!/bin/sh\necho $$ > \"$0.pid\"\nexec sleep 60\n");
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  StartOptions o = fast();
  o.port = [port] { return std::expected<std::uint16_t, std::string>(static_cast<std::uint16_t>(port)); };
  const auto pid_file = dir.path() / "llama-server.pid";
  o.on_spawned = [&](const Stopper&) {
    for (int i = 0; i < 3000 && test_support::read_file(pid_file).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  EXPECT_EQ(LocalModel::start(program, dir.path() / "modelo.gguf", 1, o), std::unexpected(std::string(kPortTaken)));
  EXPECT_GE(polls.load(), 1);
  // The refused start killed and reaped its child.
  const std::string pid = test_support::read_file(pid_file);
  ASSERT_FALSE(pid.empty());
  const int child = std::stoi(pid);
  EXPECT_TRUE(test_support::process_gone(child));
  foreign.stop();
}

TEST(LocalModel, AskWithSendsTheChatBodyAndReadsTheAnswer) {
  Json replies = Json::array({
      llm_reply("  hola\n "),
      llm_reply("a medias", "length"),
      Json{{"noChoices", true}},
      Json{{"raw", "[1,2]"}},
      Json{{"status", 500}, {"errorMessage", "x"}},
      Json{{"status", 500}, {"raw", "no es json"}},
      Json{{"status", 503}, {"raw", R"({"error":{"message":5}})"}},
      Json{{"status", 599}, {"raw", "{}"}},
      Json{{"exitBefore", true}},
  });
  LlmComponent c(Json{{"replies", replies}});
  auto model = LocalModel::start_in(c.dir(), 1, fast());
  ASSERT_TRUE(model) << model.error();

  auto a = model->ask_with("sistema «á»", "usuario\nlínea", 3000, false);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->text, "hola");
  EXPECT_FALSE(a->cut);
  const auto chats = c.log("chat");
  ASSERT_EQ(chats.size(), 1u);
  EXPECT_EQ(chats[0]["authorized"], true);
  EXPECT_EQ(chats[0]["contentType"], "application/json");
  EXPECT_EQ(chats[0]["body"].dump(),
            R"({"cache_prompt":false,"max_tokens":3000,"messages":[{"content":"sistema «á»","role":"system"},)"
            R"({"content":"usuario\nlínea","role":"user"}],"temperature":0.2,"top_p":0.9})");

  auto cut = model->ask_with("s", "u", 600, true);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->text, "a medias");
  EXPECT_TRUE(cut->cut);
  EXPECT_EQ(c.log("chat")[1]["body"]["cache_prompt"], true);

  for (int i = 0; i < 2; ++i) {
    auto empty = model->ask_with("s", "u", 1, false);  // no choices; not an object
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->text, "");
    EXPECT_FALSE(empty->cut);
  }
  EXPECT_EQ(model->ask_with("s", "u", 1, false), std::unexpected(std::string(MODEL_ERROR)));
  auto invalid = model->ask_with("s", "u", 1, false);  // the body is read before the status
  ASSERT_FALSE(invalid);
  EXPECT_TRUE(invalid.error().starts_with("Respuesta inválida del modelo: ")) << invalid.error();
  EXPECT_EQ(model->ask_with("s", "u", 1, false), std::unexpected(std::string(MODEL_ERROR)));
  EXPECT_EQ(model->ask_with("s", "u", 1, false), std::unexpected(std::string(MODEL_ERROR)));
  auto gone = model->ask_with("s", "u", 1, false);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().starts_with("El modelo de resumen no respondió: ")) << gone.error();
}

TEST(LocalModel, ADeeplyNestedAnswerIsInvalidNotACrash) {
  const std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
  LlmComponent c(Json{{"replies", Json::array({Json{{"raw", deep}}})}});
  auto model = LocalModel::start_in(c.dir(), 1, fast());
  ASSERT_TRUE(model) << model.error();
  EXPECT_EQ(model->ask_with("s", "u", 1, false),
            std::unexpected(std::string("Respuesta inválida del modelo: nested too deeply")));
}

TEST(LocalModel, DebugLineOnlyWhenAsked) {
  Json replies = Json::array({
      Json{{"content", "x"},
           {"timings", {{"prompt_n", 120}, {"prompt_per_second", 55.55}, {"predicted_n", 30},
                        {"predicted_per_second", 12.34}}}},
      Json{{"noChoices", true}, {"timings", {{"prompt_n", "mucho"}, {"prompt_per_second", "rápido"}}}},
      llm_reply("y"),
  });
  LlmComponent c(Json{{"replies", replies}});
  auto model = LocalModel::start_in(c.dir(), 1, fast());
  ASSERT_TRUE(model) << model.error();

  ::setenv("RESUMEN_DEPURAR", "", 1);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(model->ask_with("s", "u", 1, false));
  ASSERT_TRUE(model->ask_with("s", "u", 1, false));
  const std::string debug = ::testing::internal::GetCapturedStderr();
  ::unsetenv("RESUMEN_DEPURAR");
  EXPECT_EQ(debug,
            "    consulta: leyó 120 tokens (56/s), escribió 30 (12.3/s), fin \"stop\"\n"
            "    consulta: leyó \"mucho\" tokens (0/s), escribió null (0.0/s), fin null\n");

  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(model->ask_with("s", "u", 1, false));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(LocalModel, AStopEndsTheRequestInFlightAndIsHarmlessAfterwards) {
  LlmComponent c(Json{{"replies", Json::array({Json{{"content", "tarde"}, {"delayMs", 600000}}})}});
  auto model = LocalModel::start_in(c.dir(), 1, fast());
  ASSERT_TRUE(model) << model.error();
  const Stopper stopper = model->stopper();
  const Stopper copy = stopper;
  std::jthread canceller([&] {
    if (wait_for_log(c, "chat", 1)) copy.stop();
  });
  auto answer = model->ask_with("s", "u", 1, false);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("El modelo de resumen no respondió: ")) << answer.error();
  canceller.join();
  EXPECT_FALSE(answers(model->base_url()));
  stopper.stop();
  stopper.stop();
  { [[maybe_unused]] LocalModel gone = std::move(*model); }
  stopper.stop();  // the model is gone; the handle still works
  Stopper{}.stop();
}

TEST(LocalModel, MovingAModelKeepsOneServer) {
  LlmComponent a(Json::object());
  LlmComponent b(Json::object());
  auto first = LocalModel::start_in(a.dir(), 1, fast());
  auto second = LocalModel::start_in(b.dir(), 1, fast());
  ASSERT_TRUE(first && second);
  const std::string replaced = first->base_url();
  *first = std::move(*second);  // the server it held is killed
  EXPECT_FALSE(answers(replaced));
  EXPECT_TRUE(answers(first->base_url()));
}

}  // namespace
}  // namespace zentar::resumen
