#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <thread>

#include "zentar/framework/bridge.hpp"

namespace zf = zentar::framework;
using namespace std::chrono_literals;

// 8 clients invoking at once while 4 event streams receive a numbered series:
// every answer and every event must arrive right and in order.
TEST(FrameworkBridgeLoad, EightClientsAndFourStreamsAtOnce) {
  constexpr int kClients = 8;
  constexpr int kInvokes = 2000;
  constexpr int kStreams = 4;
  constexpr int kEvents = 300;

  zf::App app(zf::AppConfig{"com.example.load", "Prueba", "1.0.0", {}});
  app.command("double", [](const zf::Invocation& call) -> zf::CommandResult {
    auto n = call.arg<std::int64_t>("n");
    if (!n) return std::unexpected(n.error());
    return zf::Json{{"n", *n * 2}, {"window", call.window}};
  });
  auto started = zf::Bridge::start(app, {});
  ASSERT_TRUE(started) << started.error();
  auto& bridge = **started;

  auto sign_in = [&](const std::string& label) {
    const std::string address = bridge.address(label);
    httplib::Client c("127.0.0.1", bridge.port());
    auto res = c.Get(address.substr(address.find("/?")));
    EXPECT_TRUE(res && res->status == 303);
    const std::string set = res ? res->get_header_value("Set-Cookie") : "";
    return set.substr(0, set.find(';'));
  };

  // Streams: each records the numbers of the "tick" events it sees.
  std::vector<std::vector<int>> ticks(kStreams);
  std::vector<std::atomic<bool>> saw_probe(kStreams);
  std::vector<std::jthread> streams;
  for (int s = 0; s < kStreams; ++s) {
    const std::string label = "w" + std::to_string(s);
    const std::string cookie = sign_in(label);
    streams.emplace_back([&, s, label, cookie] {
      httplib::Client c("127.0.0.1", bridge.port());
      c.set_read_timeout(30, 0);
      std::string pending;
      c.Get("/events?window=" + label, {{"Cookie", cookie}}, [&](const char* data, std::size_t n) {
        pending.append(data, n);
        for (std::size_t end; (end = pending.find("\n\n")) != std::string::npos; pending.erase(0, end + 2)) {
          const std::string frame = pending.substr(0, end);
          if (frame.starts_with("event: probe")) saw_probe[s] = true;
          if (frame.starts_with("event: tick\ndata: ")) {
            ticks[s].push_back(zf::Json::parse(frame.substr(18))["i"].get<int>());
            if (ticks[s].size() == kEvents) return false;
          }
        }
        return true;
      });
    });
  }
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  auto all_probed = [&] {
    for (auto& p : saw_probe)
      if (!p) return false;
    return true;
  };
  while (!all_probed() && std::chrono::steady_clock::now() < deadline) {
    app.emit("probe", nullptr);
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(all_probed());

  std::atomic<int> wrong = 0;
  std::atomic<int> failed = 0;
  std::vector<std::jthread> clients;
  for (int k = 0; k < kClients; ++k) {
    const std::string label = "c" + std::to_string(k);
    const std::string cookie = sign_in(label);
    clients.emplace_back([&, k, label, cookie] {
      httplib::Client c("127.0.0.1", bridge.port());
      c.set_keep_alive(true);
      c.set_tcp_nodelay(true);
      c.set_read_timeout(30, 0);
      for (int i = 0; i < kInvokes; ++i) {
        const std::int64_t n = k * 100000 + i;
        auto res = c.Post("/invoke/double?window=" + label, {{"Cookie", cookie}},
                          zentar::base::json::compact(zf::Json{{"n", n}}), "application/json");
        if (!res || res->status != 200) {
          ++failed;
          continue;
        }
        const auto body = zf::Json::parse(res->body);
        if (body["ok"]["n"] != n * 2 || body["ok"]["window"] != label) ++wrong;
      }
    });
  }
  std::jthread emitter([&] {
    for (int i = 0; i < kEvents; ++i) {
      app.emit("tick", {{"i", i}});
      std::this_thread::sleep_for(1ms);
    }
  });
  clients.clear();
  emitter.join();
  streams.clear();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
  std::vector<int> expected(kEvents);
  for (int i = 0; i < kEvents; ++i) expected[i] = i;
  for (int s = 0; s < kStreams; ++s) EXPECT_EQ(ticks[s], expected) << "stream " << s;
}
