#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <zlib.h>

#include <atomic>
#include <thread>

#include "loopback.hpp"
#include "zentar/framework/bridge.hpp"
#include "zentar/framework/sim.hpp"

namespace zf = zentar::framework;
using namespace std::chrono_literals;

namespace {

std::string query_of(const std::string& address) { return address.substr(address.find("/?")); }

struct Bridged : ::testing::Test {
  std::shared_ptr<zf::sim::Desktop> desktop = std::make_shared<zf::sim::Desktop>();
  zf::App app{zf::AppConfig{"com.example.test", "Prueba", "1.0.0", {}}, desktop};
  std::unique_ptr<zf::Bridge> bridge;

  void SetUp() override {
    app.command("app_info", [](const zf::Invocation&) -> zf::CommandResult {
      return zf::Json{{"name", "Quenlar"}, {"version", "0.1.2"}};
    });
    app.command("echo", [](const zf::Invocation& call) -> zf::CommandResult {
      return zf::Json{{"window", call.window}, {"args", call.args}};
    });
    app.command("fail", [](const zf::Invocation&) -> zf::CommandResult {
      return std::unexpected("No se pudo guardar la configuración.");
    });
    zf::BridgeOptions options;
    options.assets = [](std::string_view key) -> std::optional<std::string> {
      if (key == "/index.html") return "<!doctype html><div id=root></div>";
      if (key == "/assets/app.js") return "console.log(1)";
      return std::nullopt;
    };
    options.permitted = [](std::string_view key, std::string_view label) {
      return key.starts_with("plugin:dialog|") && label == "main";
    };
    options.content_security_policy = "default-src 'self'";
    options.ping_interval = 100ms;
    auto started = zf::Bridge::start(app, options);
    ASSERT_TRUE(started) << started.error();
    bridge = std::move(*started);
  }

  httplib::Client client() {
    httplib::Client c("127.0.0.1", bridge->port());
    c.set_read_timeout(10, 0);
    c.set_connection_timeout(5, 0);
    return c;
  }

  // Loads the window's first address; gives the cookie header to present.
  std::string sign_in(std::string_view label) {
    auto c = client();
    auto res = c.Get(query_of(bridge->address(label)));
    EXPECT_TRUE(res);
    if (!res) return {};
    EXPECT_EQ(res->status, 303);
    EXPECT_EQ(res->get_header_value("Location"), "/?window=" + std::string(label));
    const std::string set = res->get_header_value("Set-Cookie");
    EXPECT_NE(set.find("; HttpOnly; SameSite=Strict; Path=/"), std::string::npos) << set;
    return set.substr(0, set.find(';'));
  }

  httplib::Result invoke(const std::string& cookie, std::string_view label, std::string_view command,
                         std::string body, httplib::Headers extra = {}) {
    auto c = client();
    if (!cookie.empty()) extra.emplace("Cookie", cookie);
    return c.Post("/invoke/" + std::string(command) + "?window=" + std::string(label), extra, body,
                  "application/json");
  }
};

zf::Json body_of(const httplib::Result& res) { return zf::Json::parse(res->body); }

// The gzip form of `text`, as a client would send it compressed.
std::string gzipped(const std::string& text) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// `body` in chunks of at most `piece` bytes, with the last chunk.
std::string chunked(const std::string& body, std::size_t piece) {
  std::string out;
  char size[32];
  for (std::size_t at = 0; at < body.size(); at += piece) {
    const std::size_t n = std::min(piece, body.size() - at);
    std::snprintf(size, sizeof size, "%zx\r\n", n);
    out += size;
    out.append(body, at, n);
    out += "\r\n";
  }
  return out + "0\r\n\r\n";
}

// Sends a raw request from a thread of its own (the server may answer
// before it has all of it) and gives back the answer, read until the peer
// closes or the answer's announced length has arrived.
std::string raw_exchange(std::uint16_t port, std::string request) {
  const int fd = zf::fixtures::connect_loopback(port, 20);
  if (fd < 0) return {};
  std::jthread sender([fd, request = std::move(request)] {
    for (std::size_t at = 0; at < request.size();) {
      const ssize_t n = ::send(fd, request.data() + at, std::min<std::size_t>(request.size() - at, 1 << 16), MSG_NOSIGNAL);
      if (n <= 0) return;
      at += static_cast<std::size_t>(n);
    }
  });
  std::string reply;
  char buf[4096];
  for (;;) {
    if (const auto end = reply.find("\r\n\r\n"); end != std::string::npos) {
      const auto length = reply.find("Content-Length: ");
      if (length != std::string::npos && length < end &&
          reply.size() >= end + 4 + std::stoull(reply.substr(length + 16)))
        break;
    }
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    reply.append(buf, static_cast<std::size_t>(n));
  }
  ::shutdown(fd, SHUT_RDWR);
  sender.join();
  ::close(fd);
  return reply;
}

}  // namespace

TEST_F(Bridged, CodeIsExchangedOnceForACookie) {
  const std::string address = bridge->address("main");
  EXPECT_TRUE(address.starts_with("http://127.0.0.1:" + std::to_string(bridge->port()) + "/?window=main&code="));
  auto c = client();
  auto first = c.Get(query_of(address));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 303);
  const std::string cookie = first->get_header_value("Set-Cookie");
  EXPECT_TRUE(cookie.starts_with("zentar_main="));
  auto again = c.Get(query_of(address));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 403);
  // A code issued for one label does not open another.
  auto other = c.Get("/?window=bubble" + query_of(bridge->address("main")).substr(12));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 403);
  auto wrong = c.Get("/?window=main&code=00");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 403);

  // The cookie opens the page shell and its assets.
  const std::string jar = cookie.substr(0, cookie.find(';'));
  auto page = c.Get("/?window=main", {{"Cookie", jar}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page->get_header_value("Content-Security-Policy"), "default-src 'self'");
  auto script = c.Get("/assets/app.js", {{"Cookie", jar}});
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 200);
  EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  auto fallback = c.Get("/recordings/", {{"Cookie", jar}});
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->body, "<!doctype html><div id=root></div>");
  auto anonymous = c.Get("/assets/app.js");
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->status, 401);
}

TEST_F(Bridged, InvokeRoundTripAndErrors) {
  const std::string main = sign_in("main");
  struct Case {
    std::string command;
    std::string body;
    int status;
    std::string member;
    zf::Json value;
  };
  const std::vector<Case> cases = {
      {"app_info", "{}", 200, "ok", {{"name", "Quenlar"}, {"version", "0.1.2"}}},
      {"app_info", "", 200, "ok", {{"name", "Quenlar"}, {"version", "0.1.2"}}},
      {"echo", R"({"a":[1,"ñ"]})", 200, "ok", {{"window", "main"}, {"args", {{"a", {1, "ñ"}}}}}},
      // A command's own refusal is an answer; the bridge's refusals keep 4xx.
      {"fail", "{}", 200, "error", "No se pudo guardar la configuración."},
      {"nada", "{}", 400, "error", "command nada not found"},
      {"echo", "[1]", 400, "error", "invalid args for command `echo`: expected a JSON object"},
      {"plugin:window|set_size", "{}", 400, "error", "Command plugin:window|set_size not allowed by ACL"},
      {"plugin:dialog|save", "{}", 200, "ok", nullptr},
      {"plugin:dialog|save", R"({"options":5})", 200, "error",
       "invalid args `options` for command `plugin:dialog|save`: expected an object"},
  };
  for (const auto& c : cases) {
    auto res = invoke(main, "main", c.command, c.body);
    ASSERT_TRUE(res) << c.command;
    EXPECT_EQ(res->status, c.status) << c.command << " " << res->body;
    EXPECT_EQ(body_of(res)[c.member], c.value) << c.command;
  }
  // Pages send the name percent-encoded.
  auto encoded = invoke(main, "main", "plugin%3Adialog%7Csave", "{}");
  ASSERT_TRUE(encoded);
  EXPECT_EQ(encoded->status, 200) << encoded->body;
  auto broken = invoke(main, "main", "echo", R"({"a":1,"a":2})");
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->status, 400);
  EXPECT_TRUE(body_of(broken)["error"].get<std::string>().starts_with("invalid args for command `echo`"));
  // Arguments nested 200,000 deep are refused before anything walks them.
  auto deep = invoke(main, "main", "echo", R"({"a":)" + std::string(200'000, '[') + std::string(200'000, ']') + "}");
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep->status, 400);
  EXPECT_NE(body_of(deep)["error"].get<std::string>().find("nested too deeply"), std::string::npos) << deep->body;

  // The dialog commands reach the stand-in desktop, for the main window only.
  desktop->queue_open_answer(std::vector<std::filesystem::path>{"/tmp/x.wav"});
  auto opened = invoke(main, "main", "plugin:dialog|open",
                       R"({"options":{"title":"Elegir","filters":[{"name":"Audio","extensions":["wav"]}]}})");
  ASSERT_TRUE(opened);
  EXPECT_EQ(body_of(opened)["ok"], "/tmp/x.wav");
  EXPECT_EQ(desktop->open_dialogs_shown().at(0).filters.at(0).extensions.at(0), "wav");
  const std::string bubble = sign_in("bubble");
  auto refused = invoke(bubble, "bubble", "plugin:dialog|open", "{}");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  EXPECT_EQ(body_of(refused)["error"], "Command plugin:dialog|open not allowed by ACL");
}

TEST_F(Bridged, CredentialIsBoundToItsLabel) {
  const std::string main = sign_in("main");
  const std::string bubble = sign_in("bubble");
  struct Case {
    std::string cookie;
    std::string label;
    int status;
  };
  const std::string forged = "zentar_main=" + std::string(64, 'a');
  for (const auto& c : std::vector<Case>{{bubble, "bubble", 200},
                                         {bubble, "main", 401},
                                         {"zentar_main" + bubble.substr(bubble.find('=')), "main", 403},
                                         {forged, "main", 403},
                                         {"", "main", 401},
                                         {main, "review", 401}}) {
    auto res = invoke(c.cookie, c.label, "echo", "{}");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << c.cookie << " as " << c.label;
    if (c.status == 200) {
      EXPECT_EQ(body_of(res)["ok"]["window"], c.label);
    }
  }
}

TEST_F(Bridged, ForeignHostOrOriginIsRefused) {
  const std::string main = sign_in("main");
  const std::string port = std::to_string(bridge->port());
  struct Case {
    httplib::Headers headers;
    int status;
  };
  for (const auto& c : std::vector<Case>{
           {{{"Host", "127.0.0.1:" + port}, {"Origin", "http://127.0.0.1:" + port}}, 200},
           {{{"Host", "localhost:" + port}, {"Origin", "http://localhost:" + port}}, 200},
           {{{"Host", "evil.example:" + port}}, 403},
           {{{"Host", "127.0.0.1:1"}}, 403},
           {{{"Origin", "http://evil.example"}}, 403},
           {{{"Origin", "null"}}, 403},
           {{{"Origin", "https://127.0.0.1:" + port}}, 403},
       }) {
    auto res = invoke(main, "main", "app_info", "{}", c.headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
  }
  // Even the code exchange checks the host.
  auto c = client();
  auto res = c.Get(query_of(bridge->address("main")), {{"Host", "attacker.test:" + port}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
}

TEST_F(Bridged, EventStreamCarriesEventsForItsLabel) {
  const std::string main = sign_in("main");
  std::string received;
  std::atomic<bool> done = false;
  std::jthread reader([&] {
    auto c = client();
    // The stream may subscribe in the middle of a round: after the first
    // "last", the next round comes whole.
    c.Get("/events?window=main", {{"Cookie", main}}, [&](const char* data, std::size_t n) {
      received.append(data, n);
      const auto first = received.find("event: last");
      if (first != std::string::npos && received.find("event: last", first + 1) != std::string::npos) {
        done = true;
        return false;
      }
      return true;
    });
    done = true;
  });
  // Rounds of the events to check until the stream has seen two.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    app.emit_to("bubble", "bubble-only", 1);
    app.emit("dictation", {{"kind", "engineReady"}});
    app.emit_to("main", "last", {{"n", 1}});
    std::this_thread::sleep_for(20ms);
  }
  reader.join();
  const auto whole_round = received.find("event: last");
  ASSERT_NE(whole_round, std::string::npos) << received;
  EXPECT_NE(received.find("event: dictation\ndata: {\"kind\":\"engineReady\"}\n\n", whole_round), std::string::npos)
      << received;
  EXPECT_NE(received.find("event: last\ndata: {\"n\":1}\n\n"), std::string::npos);
  EXPECT_EQ(received.find("bubble-only"), std::string::npos);

  auto c = client();
  auto refused = c.Get("/events?window=main");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
}

TEST_F(Bridged, HugeBodyIsRefusedBeforeItIsRead) {
  const std::string main = sign_in("main");
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(bridge->port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Announces 17 MiB and sends only a few bytes: the answer must come anyway.
  const std::string head = "POST /invoke/echo?window=main HTTP/1.1\r\nHost: 127.0.0.1:" +
                           std::to_string(bridge->port()) + "\r\nCookie: " + main +
                           "\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(17u * 1024 * 1024) + "\r\n\r\n{\"a\":";
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  std::string reply;
  char buf[4096];
  // The server may keep the connection open; the whole refusal is enough.
  while (reply.find("too large\"}") == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    reply.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 413")) << reply;

  // Just under the limit still passes through to the command.
  std::string big = R"({"a":")" + std::string(1024 * 1024, 'x') + "\"}";
  auto res = invoke(main, "main", "echo", big);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

// Bodies count against the same cap however they are framed, and encodings
// the pages never send are refused before anything is expanded.
TEST_F(Bridged, BodiesAreCappedHoweverFramed) {
  const std::string main = sign_in("main");
  const std::string head = "POST /invoke/echo?window=main HTTP/1.1\r\nHost: 127.0.0.1:" +
                           std::to_string(bridge->port()) + "\r\nCookie: " + main +
                           "\r\nContent-Type: application/json\r\n";
  const std::string small = R"({"a":"chunked"})";
  // 17 MiB of JSON that gzip shrinks to a few kilobytes.
  const std::string bomb = gzipped(R"({"a":")" + std::string(17u * 1024 * 1024, ' ') + "\"}");
  ASSERT_LT(bomb.size(), 64u * 1024);
  struct Case {
    std::string name;
    std::string request;
    std::string status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"chunked within the cap", head + "Transfer-Encoding: chunked\r\n\r\n" + chunked(small, 4), "200",
       R"("args":{"a":"chunked"})"},
      {"chunked over the cap",
       head + "Transfer-Encoding: chunked\r\n\r\n" + chunked(std::string(17u * 1024 * 1024, ' '), 1 << 20), "413",
       "request body too large"},
      {"gzip that expands over the cap",
       head + "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(bomb.size()) + "\r\n\r\n" + bomb, "415",
       "unsupported content encoding"},
      {"gzip, small", head + "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(gzipped(small).size()) +
                          "\r\n\r\n" + gzipped(small),
       "415", "unsupported content encoding"},
      {"gzip as a transfer coding",
       head + "Transfer-Encoding: gzip, chunked\r\n\r\n" + chunked(gzipped(small), 1 << 10), "501",
       "unsupported transfer encoding"},
  };
  for (const auto& c : cases) {
    const std::string reply = raw_exchange(bridge->port(), c.request);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 " + c.status + " ")) << c.name << ": " << reply.substr(0, 200);
    EXPECT_NE(reply.find(c.body), std::string::npos) << c.name << ": " << reply.substr(0, 400);
  }
  // The bridge still serves after the refusals.
  auto res = invoke(main, "main", "echo", small);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

// A person who opens a window's address again, or the bare address, reads
// in Spanish what happened and how to open the window; the pages' own
// requests keep their JSON errors. Statuses stay 401/403.
TEST_F(Bridged, RefusedPageLoadsGetASpanishPage) {
  const std::string address = bridge->address("main");
  auto c = client();
  ASSERT_EQ(c.Get(query_of(address))->status, 303);
  const httplib::Headers page{{"Accept", "text/html,application/xhtml+xml,*/*;q=0.8"}};
  struct Case {
    std::string name;
    std::string path;
    httplib::Headers headers;
    int status;
    bool html;
    std::string json_error;
  };
  const std::vector<Case> cases = {
      {"used code", query_of(address), page, 403, true, ""},
      {"unknown code", "/?window=main&code=" + std::string(64, '0'), page, 403, true, ""},
      {"bare address", "/", page, 401, true, ""},
      {"window without its cookie", "/?window=main", page, 401, true, ""},
      {"stale cookie", "/?window=main", {{"Accept", "text/html"}, {"Cookie", "zentar_main=" + std::string(64, 'b')}},
       403, true, ""},
      {"used code fetched by a script", query_of(address), {{"Accept", "*/*"}}, 403, false, "invalid or used code"},
      {"asset fetched by a script", "/assets/app.js", {{"Accept", "*/*"}}, 401, false, "not authenticated"},
      {"event stream", "/events?window=main", {{"Accept", "text/event-stream"}}, 401, false, "not authenticated"},
  };
  for (const auto& k : cases) {
    auto res = c.Get(k.path, k.headers);
    ASSERT_TRUE(res) << k.name;
    EXPECT_EQ(res->status, k.status) << k.name;
    if (!k.html) {
      EXPECT_EQ(res->get_header_value("Content-Type"), "application/json") << k.name;
      EXPECT_EQ(body_of(res)["error"], k.json_error) << k.name;
      continue;
    }
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8") << k.name;
    const std::string& html = res->body;
    EXPECT_NE(html.find("<html lang=\"es-CO\">"), std::string::npos) << k.name;
    EXPECT_NE(html.find("Este enlace ya se usó"), std::string::npos) << k.name;
    EXPECT_NE(html.find("vuelva a abrir Prueba"), std::string::npos) << k.name;
    EXPECT_NE(html.find("font-family: 'IBM Plex Sans'"), std::string::npos) << k.name;
    EXPECT_EQ(html.find("<script"), std::string::npos) << k.name;
    EXPECT_EQ(res->get_header_value("Content-Security-Policy"), "default-src 'none'; style-src 'unsafe-inline'");
  }
  // An invoke without a credential is the pages' script: JSON, whatever it accepts.
  auto refused = invoke("", "main", "echo", "{}", {{"Accept", "text/html"}});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  EXPECT_EQ(body_of(refused)["error"], "not authenticated");
}
