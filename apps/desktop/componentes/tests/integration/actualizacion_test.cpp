/*
 * Integration tests for the self-updater. A fixture builds an App whose Updates component talks to
 * a local ProductServer, with busy, sleep and restart hooks injected so the tests can watch them
 * through atomics. Each test scripts the server's reply at kPath with offer or server.script, runs
 * a check with look, check_now or start, and may then drive install_update. It then inspects the
 * emitted "update" events, update_state, the replaced target file and the server's request counts.
 * Hooks run on whatever thread Updates calls them from, so the counters are atomic and the event
 * list is guarded by mutex.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "zentar/desktop/componentes/actualizacion.hpp"
#include "zentar/test_support/files.hpp"
#include "zentar/test_support/product_server.hpp"
#include "zentar/test_support/signing.hpp"

namespace zentar::desktop::actualizacion {
namespace {

using namespace std::chrono_literals;

using test_support::reply;
using test_support::ProductServer;
using test_support::Reply;

// Tests count requests at "/v1/" + kPath, so a check is sent under the API base with the platform,
// the architecture and the configured current version 0.1.2 in its path.
const std::string kPath = "updates/linux/x86_64/0.1.2";

// Members initialize in declaration order, so tmp, server and keys already exist when app's
// initializer calls make_app. Moving app above them would make make_app read unconstructed
// members.
struct Self : ::testing::Test {
  test_support::TempDir tmp;
  ProductServer server;
  test_support::MinisignKeys keys = test_support::MinisignKeys::generate();
  // Returned by the first busy predicate; while it is true an install waits instead of replacing
  // the executable.
  std::atomic<bool> dictating{false};
  // Counts only sleeps of exactly 300ms, which InstallWaitsWhileDictating treats as the
  // installer's pause between busy checks.
  std::atomic<int> busy_pauses{0};
  std::atomic<int> restarts{0};
  std::function<void()> on_busy_look;  // runs at each look at the busy flags
  std::mutex mutex;
  std::vector<Json> events;
  std::shared_ptr<Updates> updates;
  framework::App app = make_app();
  std::filesystem::path target = tmp.path() / "quenlar";
  // 300013 bytes, served as the download. Checks compare both the installed file and the last
  // downloading event's done and total against this size.
  std::string package = std::string(300000, 'N') + "version 1.2.0";

  framework::App make_app() {
    framework::App a(framework::AppConfig{"com.zentar.update-test", "Quenlar", "0.1.2", {}});
    Config c;
    c.api_base = server.base();
    c.updater.pubkey = keys.config_value();
    c.updater.current_version = "0.1.2";
    c.updater.install_target = tmp.path() / "quenlar";
    // The first predicate runs on_busy_look before reading dictating; the second always reports
    // not busy, so only the first can hold an install back.
    c.busy = {[this] {
                if (on_busy_look) on_busy_look();
                return dictating.load();
              },
              [] { return false; }};
    // Every wait is cut to 1ms so retry and busy loops finish quickly; only the requested length
    // is kept, through busy_pauses.
    c.sleep = [this](std::chrono::milliseconds d) {
      if (d == 300ms) ++busy_pauses;
      std::this_thread::sleep_for(1ms);
    };
    // Counts restarts instead of restarting, so a successful install leaves the test process
    // running.
    c.restart = [this](framework::App&) { ++restarts; };
    updates = std::make_shared<Updates>(std::move(c));
    a.manage<Updates>(updates);
    // Keeps only "update" events. They can arrive from checker or installer threads, hence the
    // lock.
    a.listen([this](const framework::Emitted& e) {
      if (e.name != "update") return;
      std::lock_guard lock(mutex);
      events.push_back(e.payload);
    });
    return a;
  }
  // Stopping Updates first ends its threads, whose hooks capture this, before the members they
  // touch are destroyed. INSTALLING is process-wide and a successful install leaves it set, so it
  // is cleared for the next test.
  ~Self() override {
    updates->stop();
    INSTALLING.store(false);
  }

  // Serves package at /paquetes/<version> and scripts a single 200 reply whose signature covers
  // signed_data. Passing anything other than package yields a signature that the downloaded bytes
  // fail. With notes false the "notes" key is left out entirely.
  void offer(const std::string& version, const std::string& signed_data, bool notes = true) {
    const std::filesystem::path file = tmp.path() / ("paquete-" + version);
    test_support::write_file(file, package);
    server.serve_file("/paquetes/" + version, file);
    Json j = Json::object();
    j["version"] = version;
    if (notes) j["notes"] = "Mejoras";
    j["url"] = server.url("/paquetes/" + version);
    j["signature"] = test_support::base64(keys.sign(signed_data));
    server.script(kPath, {reply(200, j.dump())});
  }
  // Collapses runs of the same kind, so repeated progress events count once. For example,
  // available, downloading, downloading, installing becomes available, downloading, installing.
  std::vector<std::string> kinds() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& e : events)
      if (out.empty() || out.back() != e["kind"]) out.push_back(e["kind"]);
    return out;
  }
};

TEST_F(Self, CheckThenInstallReplacesTheExecutableAndRestarts) {
  test_support::write_file(target, "viejo");
  // Before any check has run, the state is upToDate.
  EXPECT_EQ(to_json(update_state(app)).dump(), R"({"kind":"upToDate"})");
  offer("1.2.0", package);
  look(app);
  EXPECT_EQ(to_json(update_state(app)).dump(), R"({"kind":"available","version":"1.2.0","notes":"Mejoras"})");
  ASSERT_TRUE(install_update(app));
  EXPECT_EQ(kinds(), (std::vector<std::string>{"available", "downloading", "installing"}));
  EXPECT_EQ(restarts.load(), 1);
  // The restart hook does not end the process, so the flag is still set afterwards; the fixture's
  // destructor clears it.
  EXPECT_TRUE(INSTALLING.load());
  EXPECT_EQ(test_support::read_file(target), package);
  // The replaced executable must end up with mode 0755, whatever the old file had.
  EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::all, std::filesystem::perms(0755));
  std::lock_guard lock(mutex);
  Json last_download;
  for (const auto& e : events)
    if (e["kind"] == "downloading") last_download = e;
  // The final progress report has done equal to total, both 300013.
  EXPECT_EQ(last_download["done"], package.size());
  EXPECT_EQ(last_download["total"], package.size());
  // The request named the platform, the architecture and the running version.
  EXPECT_EQ(server.requests_for("/v1/" + kPath).size(), 1u);
}

TEST_F(Self, BadSignatureFailsAndReplacesNothing) {
  test_support::write_file(target, "viejo");
  // The signature covers "otro paquete" rather than the served bytes, so verification fails after
  // the download.
  offer("1.2.0", "otro paquete");
  look(app);
  auto r = install_update(app);
  ASSERT_FALSE(r);
  // The verifier's own reason is wrapped inside the Spanish retry text.
  EXPECT_EQ(r.error(),
            "No se pudo instalar la actualización (signature does not verify). Puede intentarlo de nuevo.");
  EXPECT_EQ(to_json(update_state(app))["kind"], "failed");
  EXPECT_EQ(test_support::read_file(target), "viejo");
  EXPECT_EQ(restarts.load(), 0);
  EXPECT_FALSE(INSTALLING.load());
  // Pending again: a second try downloads it again from the start.
  const auto before = server.requests_for("/paquetes/1.2.0").size();
  EXPECT_FALSE(install_update(app));
  EXPECT_EQ(server.requests_for("/paquetes/1.2.0").size(), before + 1);
}

// While dictating is true, the installer must download but hold off replacing the executable.
TEST_F(Self, InstallWaitsWhileDictating) {
  test_support::write_file(target, "viejo");
  offer("1.2.0", package);
  look(app);
  dictating = true;
  std::expected<void, std::string> result;
  std::jthread installer([&] { result = install_update(app); });
  // Waits up to about 20 seconds for five 300ms pauses, which shows the installer loops on the
  // busy check.
  for (int i = 0; i < 20000 && busy_pauses.load() < 5; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_GE(busy_pauses.load(), 5);
  // While it waits, the state stays downloading and the old executable is untouched; replacement
  // happens only once dictating is cleared.
  EXPECT_EQ(to_json(update_state(app))["kind"], "downloading");
  EXPECT_FALSE(INSTALLING.load());
  EXPECT_EQ(test_support::read_file(target), "viejo");
  dictating = false;
  installer.join();
  ASSERT_TRUE(result);
  EXPECT_EQ(restarts.load(), 1);
  EXPECT_EQ(test_support::read_file(target), package);
}

TEST_F(Self, AFailedInstallKeepsANewerUpdateFoundMeanwhile) {
  // The parent folder does not exist, so the install fails at the replacement step, after the busy
  // check has run.
  target = tmp.path() / "no-existe" / "quenlar";
  updates->config.updater.install_target = target;
  offer("1.2.0", package);
  look(app);
  // Runs during the install's busy check and sets 1.3.0 as pending, as a concurrent check would.
  // The failure of 1.2.0 must not clear it.
  on_busy_look = [&] {
    std::lock_guard lock(updates->pending_mutex);
    updates->pending = framework::updater::Update{"1.3.0", std::nullopt, "https://x/y", "z"};
  };
  EXPECT_FALSE(install_update(app));
  std::lock_guard lock(updates->pending_mutex);
  ASSERT_TRUE(updates->pending);
  EXPECT_EQ(updates->pending->version, "1.3.0");
}

TEST_F(Self, ChecksThatOfferNothingChangeNothing) {
  struct Case {
    const char* what;
    Reply reply;
  } cases[] = {
      {"no update", reply(204, "")},
      {"same version", reply(200, R"({"version":"0.1.2","url":"http://127.0.0.1:1/p","signature":"x"})")},
      {"older version", reply(200, R"({"version":"0.1.0","url":"http://127.0.0.1:1/p","signature":"x"})")},
      {"server error", reply(500, "{}")},
  };
  // A 204, the same version, an older version and a 500 must each emit no event and leave nothing
  // pending.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server.script(kPath, {c.reply});
    look(app);
    EXPECT_TRUE(kinds().empty());
    std::lock_guard lock(updates->pending_mutex);
    EXPECT_FALSE(updates->pending);
  }
  EXPECT_EQ(install_update(app).error(), "No hay una actualización pendiente.");
  EXPECT_TRUE(kinds().empty());
  // With "notes" left out of the reply, the available state still carries notes, as an empty
  // string.
  offer("1.2.0", package, false);
  look(app);
  EXPECT_EQ(to_json(update_state(app))["notes"], "");
}

TEST_F(Self, ExtraCheckOnlyFromUpToDateOrFailed) {
  server.script(kPath, {reply(204, "")});
  struct Case {
    UpdateState from;
    std::size_t checks;
  } cases[] = {{UpToDate{}, 1}, {Failed{"x"}, 1}, {Available{"1", ""}, 0}, {Downloading{}, 0}, {Installing{}, 0}};
  std::size_t seen = 0;
  for (const auto& c : cases) {
    set(app, c.from);
    check_now(app);
    // Joins the started check so the request count is final before it is compared.
    updates->wait_checks();
    const std::size_t now = server.requests_for("/v1/" + kPath).size();
    EXPECT_EQ(now - seen, c.checks) << to_json(c.from).dump();
    seen = now;
  }
  updates->config.api_base = "http://ejemplo.com/v1/";
  look(app);
  EXPECT_EQ(to_json(update_state(app)).dump(), R"({"kind":"failed","reason":"dirección de actualizaciones inválida"})");
}

TEST_F(Self, FinishedExtraChecksDoNotPileUp) {
  server.script(kPath, std::vector<Reply>(40, reply(204, "")));
  for (int i = 0; i < 40; ++i) {
    check_now(app);
    // Each extra check must finish before the next one starts, so at most one runs at a time.
    for (int n = 0; n < 20000 && updates->checks_running() > 0; ++n) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(updates->checks_running(), 0u);
  }
  EXPECT_EQ(server.requests_for("/v1/" + kPath).size(), 40u);
  // The last check, ended; the 39 before it were let go as the next started.
  EXPECT_EQ(updates->check_threads(), 1u);
  // Joining the last check releases it, leaving no thread held.
  updates->wait_checks();
  EXPECT_EQ(updates->check_threads(), 0u);
}

TEST_F(Self, AMalformedAddressIsRefusedBeforeTheUpdater) {
  const std::string invalid = R"({"kind":"failed","reason":"dirección de actualizaciones inválida"})";
  struct Case {
    std::string base;
    bool valid;
  } cases[] = {
      {"https://api.quenlar.com/v1/", true},
      {"http://127.0.0.1:8080/v1/", true},
      {"https://[::1]:8443/v1/", true},
      {"https://api quenlar.com/v1/", false},
      {"https://[::1/v1/", false},
      {"https://api.quenlar.com:99999/v1/", false},
      {"https://api.quenlar.com:80x/v1/", false},
      {"https://api.quenlar.com/v 1/", false},
      {"https://api.quenlar.com/v1/\x7f", false},
      {"https://api.quenlar.com/v1/\n", false},
      {std::string("https://api.quenlar.com") + '\0' + ".evil/v1/", false},
      {"ftp://api.quenlar.com/v1/", false},
      {"api.quenlar.com/v1/", false},
      {"https://:443/v1/", false},
      {"https://[zz]/v1/", false},
      {"https://a%20b.com/v1/", false},
      {"", false},
      {"http://ejemplo.com/v1/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    // endpoint alone decides validity. For each rejected base, look must end in failed with the
    // fixed reason and never reach the updater. Bracketed IPv6 is accepted; spaces, control bytes,
    // an embedded NUL, ports above 65535 or with letters, other schemes, a missing host and
    // percent escapes are refused.
    EXPECT_EQ(endpoint(c.base).has_value(), c.valid);
    if (c.valid) continue;
    set(app, UpToDate{});
    updates->config.api_base = c.base;
    look(app);
    EXPECT_EQ(to_json(update_state(app)).dump(), invalid);
  }
}

TEST_F(Self, WithoutAReadableKeyNothingIsCheckedAndNothingOffersARetry) {
  const std::string unavailable = R"({"kind":"unavailable","reason":"Esta versión no puede comprobar actualizaciones."})";
  // An empty key, plain text, and base64 text laid out like a key file that still gives no usable
  // key.
  const std::vector<std::string> keys_without_use = {"", "no es una clave",
                                                     test_support::base64("untrusted comment: x\nAAAA\n")};
  for (const std::string& key : keys_without_use) {
    SCOPED_TRACE(key);
    updates->config.updater.pubkey = key;
    set(app, UpToDate{});
    // With an unusable key, start must publish unavailable at once, emit it, and start no checker
    // thread.
    start(app);
    EXPECT_EQ(to_json(update_state(app)).dump(), unavailable) << "said at start-up, in Spanish";
    EXPECT_EQ(kinds().back(), "unavailable") << "and the pages hear it";
    EXPECT_EQ(updates->check_threads(), 0u) << "no checker thread";
    // Neither an extra check nor look changes the unavailable state, and nothing becomes pending
    // to install.
    check_now(app);
    look(app);
    updates->wait_checks();
    EXPECT_EQ(to_json(update_state(app)).dump(), unavailable);
    EXPECT_EQ(install_update(app).error(), "No hay una actualización pendiente.");
  }
  // Across all three keys, not a single request reaches the server.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Self, CheckerWaitsAMinuteThenSixHours) {
  server.script(kPath, {reply(204, "")});
  std::vector<std::chrono::milliseconds> pauses;
  std::mutex m;
  // Records each pause. From the third pause on it blocks until stop, so the checker is frozen
  // after its second check.
  updates->config.sleep = [&](std::chrono::milliseconds d) {
    std::size_t n;
    {
      std::lock_guard lock(m);
      pauses.push_back(d);
      n = pauses.size();
    }
    while (n >= 3 && !updates->stopping()) std::this_thread::sleep_for(1ms);
  };
  start(app);
  for (int i = 0; i < 20000; ++i) {
    {
      std::lock_guard lock(m);
      if (pauses.size() >= 3) break;
    }
    std::this_thread::sleep_for(1ms);
  }
  updates->stop();
  // The first pause is 60000ms, one minute before the first check, and the next two are
  // 21600000ms, six hours each. Exactly two checks ran: one after each of the first two pauses.
  EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{60000ms, 21'600'000ms, 21'600'000ms}));
  EXPECT_EQ(server.requests_for("/v1/" + kPath).size(), 2u);
}

}  // namespace
}  // namespace zentar::desktop::actualizacion
