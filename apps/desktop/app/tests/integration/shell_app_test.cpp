// The real application binary over the stand-in desktop, with temporary HOME
// and XDG folders: its address, the page bridge's credentials, commands and
// events, account options handed to the running copy, a second launch, and
// shut-down through SIGTERM.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "zentar/base/json.hpp"
#include "zentar/base/process.hpp"
#include "zentar/desktop/account/profile.hpp"
#include "zentar/desktop/account/session.hpp"
#include "zentar/desktop/account/settings.hpp"
#include "zentar/test_support/files.hpp"

namespace zentar::desktop {
namespace {

namespace fs = std::filesystem;
namespace proc = base::process;
using namespace std::chrono_literals;
using Json = base::json::Json;

struct Home {
  test_support::TempDir dir;
  Home() {
    fs::create_directories(dir.path() / "run");
    fs::permissions(dir.path() / "run", fs::perms::owner_all);
  }
  fs::path config() const { return dir.path() / "c" / "com.quenlar.app"; }
  std::vector<proc::EnvVar> env() const {
    std::vector<proc::EnvVar> out;
    for (auto& v : proc::inherited_environment())
      if (v.name != "DISPLAY" && v.name != "WAYLAND_DISPLAY") out.push_back(v);
    proc::set_var(out, "HOME", dir.path().string());
    proc::set_var(out, "XDG_CONFIG_HOME", (dir.path() / "c").string());
    proc::set_var(out, "XDG_DATA_HOME", (dir.path() / "d").string());
    proc::set_var(out, "XDG_RUNTIME_DIR", (dir.path() / "run").string());
    return out;
  }
  // A second copy's standard output, once it has ended with code 0.
  std::string launch_again() const {
    auto child = proc::Child::spawn({ZENTAR_APP_EXE, {}, env(), std::nullopt, proc::Output::Pipe, proc::Output::Null});
    EXPECT_TRUE(child) << child.error();
    if (!child) return {};
    auto pipe = child->take_stdout();
    auto text = pipe.read_to_end(60s);
    auto status = child->wait_for(60s);
    EXPECT_TRUE(status && status->code == 0);
    return text ? *text : std::string();
  }
  // A short-lived run of the program (a second copy); its exit code.
  int once(std::vector<std::string> args, std::string* err = nullptr) const {
    auto child = proc::Child::spawn({ZENTAR_APP_EXE, std::move(args), env(), std::nullopt, proc::Output::Null,
                                     proc::Output::Pipe});
    EXPECT_TRUE(child) << child.error();
    if (!child) return -1;
    auto pipe = child->take_stderr();
    auto text = pipe.read_to_end(60s);
    if (err && text) *err = *text;
    auto status = child->wait_for(60s);
    return status && status->code ? *status->code : -1;
  }
  // "--entrar CORREO" with the token on standard input.
  int sign_in(const std::string& email, const std::string& token) const {
    auto child = proc::Child::spawn({"/bin/sh",
                                     {"-c", "printf '%s\\n' \"$1\" | \"$0\" --entrar \"$2\"", ZENTAR_APP_EXE, token,
                                      email},
                                     env(),
                                     std::nullopt,
                                     proc::Output::Null,
                                     proc::Output::Null});
    EXPECT_TRUE(child) << child.error();
    if (!child) return -1;
    auto status = child->wait_for(60s);
    return status && status->code ? *status->code : -1;
  }
};

// The running application.
struct Running {
  proc::Child child;
  proc::Pipe err;
  std::string address;
  std::uint16_t port = 0;

  explicit Running(const Home& home, std::vector<proc::EnvVar> extra = {}) {
    auto env = home.env();
    for (auto& v : extra) proc::set_var(env, v.name, v.value);
    auto spawned = proc::Child::spawn({ZENTAR_APP_EXE, {}, env, std::nullopt, proc::Output::Pipe, proc::Output::Pipe});
    EXPECT_TRUE(spawned) << spawned.error();
    if (!spawned) return;
    child = std::move(*spawned);
    err = child.take_stderr();
    auto out = child.take_stdout();
    std::string buffered;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (buffered.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      auto some = out.read_some(1s);
      if (some && some->empty()) break;
      if (some) buffered += *some;
    }
    address = buffered.substr(0, buffered.find('\n'));
    const std::string prefix = "http://127.0.0.1:";
    EXPECT_TRUE(address.starts_with(prefix)) << address;
    if (address.starts_with(prefix)) port = static_cast<std::uint16_t>(std::stoi(address.substr(prefix.size())));
  }

  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(30, 0);
    c.set_connection_timeout(10, 0);
    return c;
  }
  std::string query() const { return address.substr(address.find("/?")); }
  // The code exchanged for the main window's cookie ("zentar_main=…").
  std::string cookie() const { return cookie_of(address); }
  // Any first address of the main window exchanged for its cookie.
  std::string cookie_of(const std::string& first) const {
    auto res = client().Get(first.substr(first.find("/?")));
    EXPECT_TRUE(res);
    if (!res) return {};
    EXPECT_EQ(res->status, 303);
    const std::string set = res->get_header_value("Set-Cookie");
    return set.substr(0, set.find(';'));
  }
  httplib::Result invoke(const std::string& cookie, const std::string& command, httplib::Headers extra = {}) const {
    if (!cookie.empty()) extra.emplace("Cookie", cookie);
    return client().Post("/invoke/" + command + "?window=main", extra, "{}", "application/json");
  }
  // SIGTERM, then the exit status; the standard error is checked for
  // sanitizer reports.
  int stop() {
    ::kill(child.pid(), SIGTERM);
    auto status = child.wait_for(60s);
    auto text = err.read_to_end(10s);
    EXPECT_TRUE(!text || text->find("Sanitizer") == std::string::npos) << *text;
    if (!status) {
      child.kill_and_wait();
      return -1;
    }
    return status->code ? *status->code : 128 + status->signal.value_or(0);
  }
};

// The first line of a second launch's output.
std::string app_address_line(const std::string& out) { return out.substr(0, out.find('\n')); }

Json ok_of(const httplib::Result& res) {
  auto j = Json::parse(res->body);
  return j.at("ok");
}

TEST(ShellApp, ServesItsPagesAndCommandsToTheMainWindowOnly) {
  Home home;
  Running app(home);
  ASSERT_NE(app.port, 0);

  // Refused without the cookie, with a spent code, or from a foreign site.
  auto anonymous = app.invoke("", "app_info");
  ASSERT_TRUE(anonymous);
  EXPECT_TRUE(anonymous->status == 401 || anonymous->status == 403) << anonymous->status;
  const std::string cookie = app.cookie();
  ASSERT_TRUE(cookie.starts_with("zentar_main=")) << cookie;
  auto spent = app.client().Get(app.query());
  ASSERT_TRUE(spent);
  EXPECT_EQ(spent->status, 403);
  const std::string host = "127.0.0.1:" + std::to_string(app.port);
  for (const httplib::Headers& foreign : {httplib::Headers{{"Host", "evil.example:" + std::to_string(app.port)}},
                                          httplib::Headers{{"Origin", "http://evil.example"}},
                                          httplib::Headers{{"Origin", "http://127.0.0.1:1"}}}) {
    auto res = app.invoke(cookie, "app_info", foreign);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
  }

  auto info = app.invoke(cookie, "app_info", {{"Origin", "http://" + host}});
  ASSERT_TRUE(info);
  ASSERT_EQ(info->status, 200) << info->body;
  EXPECT_EQ(ok_of(info), (Json{{"name", "Quenlar"}, {"version", "0.1.2"}}));
  auto settings = app.invoke(cookie, "get_settings");
  ASSERT_TRUE(settings);
  ASSERT_EQ(settings->status, 200) << settings->body;
  EXPECT_EQ(ok_of(settings), settings::to_json(Settings{}));
  auto unknown = app.invoke(cookie, "no_such_command");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 400);

  // The page itself comes from the embedded table, with its policy.
  auto page = app.client().Get("/?window=main", {{"Cookie", cookie}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<html"), std::string::npos);
  EXPECT_NE(page->get_header_value("Content-Security-Policy").find("script-src 'self'"), std::string::npos);

  EXPECT_EQ(app.stop(), 0);
}

TEST(ShellApp, AccountOptionsAndSecondLaunchGoToTheRunningCopy) {
  Home home;
  Running app(home);
  ASSERT_NE(app.port, 0);
  const std::string cookie = app.cookie();

  // The event stream of the main window.
  std::mutex m;
  std::condition_variable cv;
  std::string stream;
  std::atomic<bool> done{false};
  std::jthread reader([&] {
    auto c = app.client();
    c.Get("/events?window=main", {{"Cookie", cookie}}, [&](const char* data, std::size_t n) {
      std::lock_guard lock(m);
      stream.append(data, n);
      cv.notify_all();
      return !done.load();
    });
  });
  auto heard = [&](std::string_view what) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, 60s, [&] { return stream.find(what) != std::string::npos; });
  };

  ASSERT_EQ(home.sign_in("ana@example.co", "secreto-123"), 0);
  const fs::path session = home.config() / "sesion.json";
  struct stat st{};
  ASSERT_EQ(::stat(session.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The account's folder was set up by the running copy.
  EXPECT_TRUE(fs::exists(home.config() / "cuentas" / profile::account_key("ana@example.co")));

  std::string err;
  EXPECT_EQ(home.once({"--entrar"}, &err), 2);
  EXPECT_NE(err.find("Escriba el correo"), std::string::npos) << err;

  // Signing out: the account's recordings go, and the pages hear it.
  ASSERT_EQ(home.once({"--salir"}), 0);
  EXPECT_FALSE(fs::exists(session));
  EXPECT_TRUE(heard("event: grabacion\ndata: {\"kind\":\"idle\"}"));

  // A plain second launch hands off and ends; the first keeps serving.
  EXPECT_EQ(home.once({}), 0);
  auto info = app.invoke(cookie, "app_info");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->status, 200);

  done = true;
  EXPECT_EQ(app.stop(), 0);
  reader.join();
}

TEST(ShellApp, AccountOptionsWithoutARunningCopyActOnTheSessionFile) {
  Home home;
  ASSERT_EQ(home.sign_in("luis@example.co", "t-1"), 0);
  FileSession session(home.config());
  EXPECT_EQ(session.email(), "luis@example.co");
  EXPECT_EQ(session.token(), "t-1");
  ASSERT_EQ(home.once({"--salir"}), 0);
  EXPECT_FALSE(FileSession(home.config()).email());
}

// Whatever the files hold, the program starts and answers with the defaults.
TEST(ShellApp, HostileFilesNeverStopTheStartUp) {
  struct Case {
    std::string name;
    std::string settings;      // "settings.json"
    std::string preferences;   // the account's "preferencias.json"
    std::string session;       // "sesion.json" ("" keeps a valid sign-in)
  };
  std::string deep(200000, '[');
  std::string huge = "{\"voiceWithdrawAccounts\": [" + std::string(8 << 20, ' ') + "\"x\"";
  const Case cases[] = {
      {"garbage", "\x00\xff{{", "\xef\xbb\xbf{}", "not json"},
      {"deep nesting", deep, deep, deep},
      {"truncated and huge", huge, "{\"specialty\": \"medicina\"", "{\"email\": 3}"},
      {"wrong types", R"({"advancedSpelling": "yes", "specialty": "astrologia"})", R"({"specialty": null})",
       R"({"email": "", "token": ""})"},
      {"valid session, hostile preferences", "{\"a\":1,\"a\":2}", "[1,2,3]", ""},
  };
  for (const auto& c : cases) {
    Home home;
    fs::create_directories(home.config());
    test_support::write_file(home.config() / "settings.json", c.settings);
    FileSession signed_in(home.config());
    ASSERT_TRUE(signed_in.sign_in("eva@example.co", "t"));
    const fs::path account = home.config() / "cuentas" / profile::account_key("eva@example.co");
    fs::create_directories(account);
    test_support::write_file(account / "preferencias.json", c.preferences);
    if (!c.session.empty()) test_support::write_file(home.config() / "sesion.json", c.session);

    Running app(home);
    ASSERT_NE(app.port, 0) << c.name;
    auto settings = app.invoke(app.cookie(), "get_settings");
    ASSERT_TRUE(settings) << c.name;
    ASSERT_EQ(settings->status, 200) << c.name;
    EXPECT_EQ(ok_of(settings), settings::to_json(Settings{})) << c.name;
    EXPECT_EQ(app.stop(), 0) << c.name;
  }
}

// A FIFO (which no one ever writes) or a 1 GiB sparse file where a file of the
// application belongs: the start-up neither hangs nor reads it, prints its
// address, answers with the defaults and ends on SIGTERM.
TEST(ShellApp, FifosAndHugeFilesNeverHangTheStartUp) {
  struct Case {
    const char* file;  // below the configuration folder
    bool fifo;         // else a 1 GiB sparse file
  };
  const Case cases[] = {
      {"sesion.json", true},          {"sesion.json", false},
      {"settings.json", true},        {"settings.json", false},
      {"registro.txt", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.fifo ? " as a FIFO" : " as a huge file"));
    Home home;
    fs::create_directories(home.config());
    const fs::path file = home.config() / c.file;
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    } else {
      test_support::write_file(file, "{");
      ASSERT_EQ(::truncate(file.c_str(), off_t{1} << 30), 0);
    }
    Running app(home);
    ASSERT_NE(app.port, 0);
    auto settings = app.invoke(app.cookie(), "get_settings");
    ASSERT_TRUE(settings);
    ASSERT_EQ(settings->status, 200);
    EXPECT_EQ(ok_of(settings), settings::to_json(Settings{}));
    EXPECT_EQ(app.stop(), 0);
  }
}

}  // namespace
}  // namespace zentar::desktop

namespace zentar::desktop {
namespace {

using test_support::lines_once_written;

TEST(ShellApp, ASecondLaunchWithoutADisplayPrintsAFreshAddress) {
  Home home;
  Running app(home);
  ASSERT_NE(app.port, 0);
  const std::string printed = app_address_line(home.launch_again());
  EXPECT_TRUE(printed.starts_with("http://127.0.0.1:" + std::to_string(app.port) + "/?window=main&code=")) << printed;
  EXPECT_NE(printed, app.address);
  // The fresh address signs a window in, and only once.
  const std::string cookie = app.cookie_of(printed);
  ASSERT_TRUE(cookie.starts_with("zentar_main=")) << cookie;
  auto info = app.invoke(cookie, "app_info");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->status, 200);
  auto again = app.client().Get(printed.substr(printed.find("/?")));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 403);
  EXPECT_NE(app_address_line(home.launch_again()), printed);
  EXPECT_EQ(app.stop(), 0);
}

// With a display the main window opens in Chromium, which gets its one-time
// address over a private pipe: nothing another account can read in
// /proc/*/cmdline signs in, and the browser inherits no descriptor of ours
// but the pipe.
TEST(ShellApp, TheBrowserWindowGetsNoSecretOnItsCommandLine) {
  Home home;
  const fs::path bin = home.dir.path() / "bin";
  fs::create_directory(bin);
  fs::create_symlink(fs::path(ZENTAR_SOURCE_DIR) / "tests/support/desktop-standins/chromium", bin / "chromium");
  std::string path = bin.string();
  for (const auto& v : proc::inherited_environment())
    if (v.name == "PATH") path += ":" + v.value;
  Running app(home, {{"DISPLAY", ":97"}, {"PATH", path}});
  ASSERT_NE(app.port, 0);
  const fs::path profile = home.dir.path() / "run" / "com.quenlar.app" / "chromium";

  const auto args = lines_once_written(profile / "standin-args");
  ASSERT_FALSE(args.empty());
  const std::string code = app.address.substr(app.address.find("code=") + 5);
  for (const auto& a : args) {
    EXPECT_EQ(a.find("code="), std::string::npos) << a;
    EXPECT_EQ(a.find(code), std::string::npos) << a;
  }
  const auto sent = lines_once_written(profile / "standin-navigated");
  ASSERT_EQ(sent.size(), 1u);
  const std::string cookie = app.cookie_of(sent[0]);
  ASSERT_TRUE(cookie.starts_with("zentar_main=")) << cookie;
  auto page = app.client().Get("/?window=main", {{"Cookie", cookie}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);

  std::vector<int> fds;
  std::map<int, std::string> targets;
  for (const auto& line : lines_once_written(profile / "standin-fds")) {
    const int fd = std::stoi(line.substr(0, line.find(' ')));
    fds.push_back(fd);
    targets[fd] = line.substr(line.find(' ') + 1);
  }
  EXPECT_EQ(fds, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(targets[3].starts_with("socket:")) << targets[3];
  EXPECT_EQ(targets[3], targets[4]);
  EXPECT_EQ(app.stop(), 0);
}

}  // namespace
}  // namespace zentar::desktop
