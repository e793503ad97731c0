#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <thread>

#include "loopback.hpp"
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

namespace {

// Resident memory of this process, which hosts the bridge.
std::size_t resident_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

int connect_to(std::uint16_t port) { return zentar::framework::fixtures::connect_loopback(port, 10); }

// Whether the server has closed the connection; what it sent is dropped.
bool closed_by_server(int fd) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) continue;
    if (n == 0) return true;
    return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
  }
}

struct Sockets {
  std::vector<int> fds;
  ~Sockets() {
    for (int fd : fds) ::close(fd);
  }
  std::size_t still_open() const {
    std::size_t n = 0;
    for (int fd : fds) n += closed_by_server(fd) ? 0 : 1;
    return n;
  }
};

// A bridge, a signed-in window and an invoke that must keep answering while
// peers without a credential press on the server.
struct Besieged : ::testing::Test {
  zf::App app{zf::AppConfig{"com.example.siege", "Prueba", "1.0.0", {}}};
  std::unique_ptr<zf::Bridge> bridge;
  std::string cookie;
  std::string head_prefix;

  void SetUp() override {
    // Thousands of sockets on both ends of loopback.
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    app.command("ping", [](const zf::Invocation& call) -> zf::CommandResult { return zf::Json{{"window", call.window}}; });
    zf::BridgeOptions options;
    options.ping_interval = 200ms;
    auto started = zf::Bridge::start(app, options);
    ASSERT_TRUE(started) << started.error();
    bridge = std::move(*started);
    const std::string address = bridge->address("main");
    httplib::Client c("127.0.0.1", bridge->port());
    auto res = c.Get(address.substr(address.find("/?")));
    ASSERT_TRUE(res && res->status == 303);
    const std::string set = res->get_header_value("Set-Cookie");
    cookie = set.substr(0, set.find(';'));
    head_prefix = "GET /?window=main HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(bridge->port()) + "\r\n";
  }

  // One invoke on a fresh connection, as a page makes it; any failure is a no.
  bool invoke_answers() {
    httplib::Client c("127.0.0.1", bridge->port());
    c.set_connection_timeout(2, 0);
    c.set_read_timeout(2, 0);
    auto res = c.Post("/invoke/ping?window=main", {{"Cookie", cookie}}, "{}", "application/json");
    return res && res->status == 200 && zf::Json::parse(res->body)["ok"]["window"] == "main";
  }

  std::size_t max_open() const { return zf::BridgeOptions{}.max_connections; }
};

}  // namespace

// Peers that send their request head a byte at a time hold nothing for long,
// and never the pages: an invoke answers while they trickle.
TEST_F(Besieged, SlowHeadsAreCutAndPagesKeepAnswering) {
  constexpr int kSlow = 200;
  Sockets slow;
  for (int i = 0; i < kSlow; ++i) {
    const int fd = connect_to(bridge->port());
    ASSERT_GE(fd, 0);
    ::send(fd, head_prefix.data(), head_prefix.size(), MSG_NOSIGNAL);
    slow.fds.push_back(fd);
  }
  std::atomic<bool> trickling = true;
  std::jthread trickler([&] {
    while (trickling) {
      for (int fd : slow.fds) ::send(fd, "X", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      std::this_thread::sleep_for(200ms);
    }
  });
  EXPECT_TRUE(eventually([&] { return invoke_answers(); }));
  // The head deadline ends every one of them, however steadily it trickles.
  EXPECT_TRUE(eventually([&] { return slow.still_open() == 0; })) << slow.still_open() << " slow heads still held";
  std::cout << "slow heads still held: " << slow.still_open() << " of " << kSlow << std::endl;
  trickling = false;
}

// Endless header fields are cut at the head cap: the flooders cannot send
// their whole flood, and while they keep their connections open the
// bridge's memory stays where it was.
TEST_F(Besieged, HeaderFloodsAreCutAndMemoryStaysFlat) {
  constexpr int kFlooders = 4;
  constexpr std::size_t kFlood = 128u << 20;
  const std::size_t before = resident_bytes();
  std::vector<std::size_t> sent(kFlooders, 0);
  std::atomic<int> finished = 0;
  std::atomic<bool> release = false;
  std::vector<std::jthread> flooders;
  for (int f = 0; f < kFlooders; ++f)
    flooders.emplace_back([&, f] {
      const int fd = connect_to(bridge->port());
      if (fd >= 0) {
        ::send(fd, head_prefix.data(), head_prefix.size(), MSG_NOSIGNAL);
        // Header lines of a kilobyte each, without end.
        std::string piece;
        while (piece.size() < (1u << 20)) piece += "X-Flood: " + std::string(1013, 'a') + "\r\n";
        while (sent[f] < kFlood) {
          const ssize_t n = ::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
          if (n <= 0) break;
          sent[f] += static_cast<std::size_t>(n);
        }
      }
      ++finished;
      while (!release) std::this_thread::sleep_for(20ms);
      if (fd >= 0) ::close(fd);
    });
  EXPECT_TRUE(eventually([&] { return finished == kFlooders; }, 120s));
  EXPECT_TRUE(eventually([&] { return invoke_answers(); }));
  const bool flat = eventually([&] { return resident_bytes() < before + (64u << 20); });
  std::cout << "resident after the floods: "
            << (static_cast<long long>(resident_bytes()) - static_cast<long long>(before)) / 1024
            << " KiB over the start" << std::endl;
  EXPECT_TRUE(flat) << "resident grew from " << before << " to " << resident_bytes();
  release = true;
  flooders.clear();
  for (int f = 0; f < kFlooders; ++f) EXPECT_LT(sent[f], kFlood) << "flooder " << f << " was never cut off";
  EXPECT_TRUE(invoke_answers());
}

// Thousands of idle connections: the bridge keeps at most its cap open,
// dropping the oldest without a credential, while an event stream that was
// open before goes on carrying events and an invoke answers.
TEST_F(Besieged, ManyConnectionsAreCappedAndTheStreamLives) {
  std::mutex mutex;
  std::string received;
  std::atomic<bool> done = false;
  std::jthread reader([&] {
    httplib::Client c("127.0.0.1", bridge->port());
    c.set_read_timeout(60, 0);
    c.Get("/events?window=main", {{"Cookie", cookie}}, [&](const char* data, std::size_t n) {
      std::lock_guard lock(mutex);
      received.append(data, n);
      return !done && received.find("event: after") == std::string::npos;
    });
  });
  auto saw = [&](std::string_view what) {
    std::lock_guard lock(mutex);
    return received.find(what) != std::string::npos;
  };
  ASSERT_TRUE(eventually([&] { return saw(": open"); }));

  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  const std::size_t wanted = std::min<std::size_t>(10'000, files.rlim_cur > 600 ? files.rlim_cur - 500 : 100);
  const std::size_t before = resident_bytes();
  Sockets idle;
  for (std::size_t i = 0; i < wanted; ++i) {
    const int fd = connect_to(bridge->port());
    if (fd < 0) break;
    idle.fds.push_back(fd);
  }
  EXPECT_GT(idle.fds.size(), 2 * max_open());
  EXPECT_TRUE(eventually([&] { return invoke_answers(); }));
  EXPECT_TRUE(eventually([&] { return idle.still_open() <= max_open(); }))
      << idle.still_open() << " of " << idle.fds.size() << " held";
  std::cout << "idle connections held: " << idle.still_open() << " of " << idle.fds.size() << std::endl;

  EXPECT_TRUE(eventually([&] {
    app.emit("after", {{"n", 1}});
    return saw("event: after\ndata: {\"n\":1}");
  }));
  done = true;
  for (int fd : idle.fds) ::close(fd);
  idle.fds.clear();
  const bool flat = eventually([&] { return resident_bytes() < before + (64u << 20); });
  std::cout << "resident after the connections: "
            << (static_cast<long long>(resident_bytes()) - static_cast<long long>(before)) / 1024 << " KiB over the start"
            << std::endl;
  EXPECT_TRUE(flat) << "resident grew from " << before << " to " << resident_bytes();
  bridge->stop();
}
