// The grammar-server client, over the project's HTTP client, against a
// stand-in "/v2/check" server on 127.0.0.1.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "zentar/core/grammar_http.hpp"

namespace zentar::core {
namespace {

using namespace std::chrono_literals;

using text::lt::LtError;
const text::lt::KnownWord NOTHING_KNOWN = [](std::string_view) { return false; };

struct Seen {
  std::string language, text, content_type;
  bool has_text = false;
};

class CheckServer {
 public:
  CheckServer() {
    server_.Post("/v2/check", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        seen_.push_back({req.get_param_value("language"), req.get_param_value("text"),
                         req.get_header_value("Content-Type"), req.has_param("text")});
      }
      if (hold_) hold_->wait_for(30s);  // bounded: the test releases it
      res.status = status_;
      res.set_content(body_, "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 10'000 && !server_.is_running(); ++i) std::this_thread::sleep_for(1ms);
  }
  ~CheckServer() {
    server_.stop();
    thread_.join();
  }

  void answer(int status, std::string body) {
    status_ = status;
    body_ = std::move(body);
  }
  void hold(std::shared_future<void> until) { hold_ = std::move(until); }
  std::uint16_t port() const { return static_cast<std::uint16_t>(port_); }
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  int status_ = 200;
  std::string body_ = R"({"matches":[]})";
  std::optional<std::shared_future<void>> hold_;
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

TEST(LtServer, AppliesTheAcceptedFixes) {
  CheckServer server;
  server.answer(200, R"({"matches":[)"
                     R"({"offset":0,"length":2,"replacements":[{"value":"Sí"}],"rule":{"id":"SI_AFIRMACION"},"x":1},)"
                     R"({"offset":6,"length":4,"replacements":[{"value":"está"}],"rule":{"id":"ESTA_TILDE"}},)"
                     R"({"offset":11,"length":4,"replacements":[{"value":"aquí"}],"rule":{"id":"MORFOLOGIK_RULE_ES"}},)"
                     R"({"offset":3,"length":2,"replacements":[{"value":"los"}],"rule":{"id":"OTRA"}}]})");
  const auto lt = local_language_tool(server.port(), 5s);
  const auto fixed = lt.fix("si el esta aqui", NOTHING_KNOWN);
  ASSERT_TRUE(fixed) << fixed.error().message;
  EXPECT_EQ(fixed->text, "Sí el está aquí");
  EXPECT_EQ(fixed->changes.size(), 3u);

  // A copy shares the agent and reaches the same server.
  const text::lt::LanguageTool copy = lt;
  EXPECT_EQ(copy.agent, lt.agent);
  const auto known = copy.fix("si el esta aqui", [](std::string_view) { return true; });
  ASSERT_TRUE(known);
  EXPECT_EQ(known->text, "Sí el está aqui");
}

TEST(LtServer, TextReachesTheServerUnchanged) {
  CheckServer server;
  const auto lt = local_language_tool(server.port(), 5s);
  const std::string texts[] = {"a&b=c+d%e\nf\r\ng ñandú 😀", ""};
  for (const auto& text : texts) {
    const auto fixed = lt.fix(text, NOTHING_KNOWN);
    ASSERT_TRUE(fixed) << fixed.error().message;
    EXPECT_EQ(fixed->text, text);
    EXPECT_TRUE(fixed->changes.empty());
  }
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(seen[i].language, "es");
    EXPECT_EQ(seen[i].text, texts[i]);
    EXPECT_TRUE(seen[i].has_text);
    EXPECT_EQ(seen[i].content_type, "application/x-www-form-urlencoded");
  }
}

TEST(LtServer, FailuresAreErrors) {
  CheckServer server;
  const auto lt = local_language_tool(server.port(), 5s);
  server.answer(500, R"({"matches":[]})");
  EXPECT_FALSE(lt.fix("hola", NOTHING_KNOWN));
  server.answer(404, "nada");
  EXPECT_FALSE(lt.fix("hola", NOTHING_KNOWN));
  server.answer(200, R"({"matches":[{"offset":0,"length":4,"replacements":[]}]})");
  EXPECT_FALSE(lt.fix("hola", NOTHING_KNOWN));
  server.answer(200, "no es JSON");
  EXPECT_FALSE(lt.fix("hola", NOTHING_KNOWN));
}

TEST(LtServer, NoServerFailsWithoutWaitingForTheTimeOut) {
  std::uint16_t port = 0;
  {
    CheckServer gone;
    port = gone.port();
  }
  const auto started = std::chrono::steady_clock::now();
  const auto fixed = local_language_tool(port, 60s).fix("hola", NOTHING_KNOWN);
  EXPECT_FALSE(fixed);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST(LtServer, SlowServerTimesOut) {
  CheckServer server;
  std::promise<void> release;
  server.hold(release.get_future().share());
  const auto fixed = local_language_tool(server.port(), 200ms).fix("hola", NOTHING_KNOWN);
  release.set_value();
  EXPECT_FALSE(fixed);
}

}  // namespace
}  // namespace zentar::core
