// Voice donation against the stand-in product server: the status, a
// withdrawal, an offline withdrawal that the retry loop sends until the server
// answers, older settings moved into the list, and a sign-out with a pending
// withdrawal.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/services.hpp"
#include "zentar/base/channel.hpp"
#include "zentar/desktop/account/servidor.hpp"
#include "zentar/desktop/account/session.hpp"
#include "zentar/desktop/account/settings.hpp"
#include "zentar/desktop/account/voz.hpp"
#include "zentar/test_support/files.hpp"
#include "zentar/test_support/product_server.hpp"

namespace zentar::desktop::voz {
namespace {

using namespace std::chrono_literals;
using test_support::Reply;

// Builds a reply; with drop true the server sends no answer, which the client handles as being
// offline.
Reply answer(int status, std::string body = "{}", bool drop = false) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.drop = drop;
  return r;
}

// Reused server bodies: an accepted donation and a withdrawal whose deletion is pending. Replies
// are compared with these after a parse and dump, so key order does not matter.
constexpr const char* kAccepted = R"({"aceptado":true,"desde":"2026-03-01","dictados":12,"borrado_pendiente":false})";
constexpr const char* kWithdrawn = R"({"aceptado":false,"desde":null,"dictados":12,"borrado_pendiente":true})";

// Holds a server, a temp folder, an in-memory session, and a framework app managing a desktop App
// and a Retry. Retry's wait replaces the loop's pause, so a test decides when each pause ends and
// sees how long each one asked for.
struct Rig {
  test_support::ProductServer server;
  test_support::TempDir dir;
  std::shared_ptr<MemorySession> session = std::make_shared<MemorySession>();
  framework::App app{framework::AppConfig{"com.zentar.test", "Zentar", "0.1.0", {}}};
  // The retry loop's pauses: each one is recorded and lasts until a tick.
  std::mutex mutex;
  // Notified each time a pause is recorded; waited() blocks on it.
  std::condition_variable changed;
  // Pause lengths the loop asked for, in order.
  std::vector<std::chrono::seconds> waits;
  // Sending 1 lets a paused loop go on; reset closes the channel, which makes the next wait return
  // false.
  base::Sender<int> tick;
  // Held by a shared pointer and captured by value, so the Retry copy of the lambda keeps the
  // receiver alive.
  std::shared_ptr<base::Receiver<int>> ticks;

  Rig() {
    auto [tx, rx] = base::channel<int>();
    tick = std::move(tx);
    ticks = std::make_shared<base::Receiver<int>>(std::move(rx));
    // Settings are read from and written to the config subfolder of the temp folder; no
    // self-update object is given.
    desktop::App server_app{server.base(), session, nullptr, {}, Folders{dir.path() / "config", dir.path(), dir.path()}};
    server_app.waits.call = 5s;
    app.manage(std::make_shared<desktop::App>(std::move(server_app)));
    Retry retry;
    // The pause is recorded and announced under the lock before blocking, so waited() can see it
    // while the loop is still inside it. Only a received 1 returns true.
    retry.wait = [this, ticks = ticks](std::chrono::seconds d) {
      {
        std::lock_guard lock(mutex);
        waits.push_back(d);
        changed.notify_all();
      }
      // A closed channel or a forgotten tick ends the loop.
      return ticks->recv_for(30s).value_or(0) == 1;
    };
    app.manage(std::make_shared<Retry>(retry));
  }
  // Closes the channel, then waits for the global RETRYING flag to clear, so the next test starts
  // with no loop running.
  ~Rig() {
    tick.reset();
    loop_ended();
  }
  const desktop::App& server_app() { return app.state<desktop::App>(); }
  Settings settings() { return Settings::load(server_app()); }
  // Fails the test if the settings cannot be written.
  void set(const std::function<void(Settings&)>& change) { ASSERT_TRUE(Settings::update(server_app(), change)); }
  // True once at least n pauses are recorded, false after 30 s.
  bool waited(std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 30s, [&] { return waits.size() >= n; });
  }
  // Polls the global flag every 10 ms, up to 3000 times, which is about 30 s, and reports whether
  // it cleared.
  static bool loop_ended() {
    for (int i = 0; i < 3000 && RETRYING.load(); ++i) std::this_thread::sleep_for(10ms);
    return !RETRYING.load();
  }
  // The Authorization header of a recorded request, or empty when there is none.
  std::string bearer(const test_support::Recorded& r) {
    auto it = r.headers.find("Authorization");
    return it == r.headers.end() ? "" : it->second;
  }
};

TEST(Voz, StatusIsTheServersReplyAndKeepsTheLocalFlag) {
  Rig rig;
  rig.session->sign_in("Ana@Clinica.co", "tok-ana");
  // Four replies are scripted, but only three are used: the last status call happens while signed
  // out and sends nothing, so the count stays at 3.
  rig.server.script("voz", {answer(200, kAccepted), answer(200, R"({"dictados":3})"), answer(503), answer(200, "[1]")});
  auto first = voice_status(rig.app);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->dump(), base::json::Json::parse(kAccepted).dump());
  // An accepted reply turns the local voiceDonation flag on.
  EXPECT_TRUE(rig.settings().voiceDonation);
  // A reply without a boolean "aceptado" counts as not accepted, and passes unchanged.
  auto second = voice_status(rig.app);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->dump(), R"({"dictados":3})");
  EXPECT_FALSE(rig.settings().voiceDonation);
  // A 503 is reported as NO_CONNECTION.
  EXPECT_EQ(voice_status(rig.app).error(), NO_CONNECTION);
  EXPECT_EQ(rig.server.requests_for("/v1/voz").at(0).method, "GET");
  EXPECT_EQ(rig.bearer(rig.server.requests_for("/v1/voz").at(0)), "Bearer tok-ana");
  rig.session->sign_out();
  EXPECT_EQ(voice_status(rig.app).error(), SIGN_IN);
  EXPECT_EQ(rig.server.requests_for("/v1/voz").size(), 3u);
}

// A 200 withdrawal turns the flag off, leaves no account listed and starts no retry loop.
TEST(Voz, WithdrawalReachesTheServerAndLeavesNothingPending) {
  Rig rig;
  rig.session->sign_in("ana@clinica.co", "tok-ana");
  rig.set([](Settings& s) { s.voiceDonation = true; });
  rig.server.script("vozretiro", {answer(200, kWithdrawn)});
  auto reply = voice_withdraw(rig.app);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->dump(), base::json::Json::parse(kWithdrawn).dump());
  const auto sent = rig.server.requests_for("/v1/vozretiro");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].body, "{}");
  EXPECT_FALSE(rig.settings().voiceDonation);
  EXPECT_TRUE(rig.settings().voiceWithdrawAccounts.empty());
  EXPECT_FALSE(RETRYING.load());
}

TEST(Voz, OfflineWithdrawalIsRetriedByTheLoopUntilTheServerAnswers) {
  Rig rig;
  rig.session->sign_in("ana@clinica.co", "tok-ana");
  // The first reply is dropped, then come 503 and 500, then 200.
  rig.server.script("vozretiro", {answer(0, "", true), answer(503), answer(500), answer(200, kWithdrawn)});
  auto reply = voice_withdraw(rig.app);
  ASSERT_TRUE(reply);
  // Built locally because the call failed: the dictation count is 0, not the server's 12.
  EXPECT_EQ(reply->dump(), R"({"aceptado":false,"borrado_pendiente":true,"desde":null,"dictados":0})");
  // The loop sends again at once, then after each 10-minute pause.
  ASSERT_TRUE(rig.waited(1));
  EXPECT_EQ(rig.settings().voiceWithdrawAccounts, std::vector<std::string>{"ana@clinica.co"});
  EXPECT_TRUE(RETRYING.load());
  // Two requests so far: the caller's dropped one and the loop's immediate one, which got 503.
  EXPECT_EQ(rig.server.requests_for("/v1/vozretiro").size(), 2u);
  ASSERT_TRUE(rig.tick.send(1));
  ASSERT_TRUE(rig.waited(2));
  EXPECT_EQ(rig.server.requests_for("/v1/vozretiro").size(), 3u);
  ASSERT_TRUE(rig.tick.send(1));
  ASSERT_TRUE(Rig::loop_ended());
  // Four requests in all; the 200 empties the list and ends the loop, so only two pauses were
  // recorded.
  EXPECT_EQ(rig.server.requests_for("/v1/vozretiro").size(), 4u);
  EXPECT_TRUE(rig.settings().voiceWithdrawAccounts.empty());
  std::lock_guard lock(rig.mutex);
  // Each pause is 600 s.
  EXPECT_EQ(rig.waits, (std::vector<std::chrono::seconds>{600s, 600s}));
}

TEST(Voz, WithdrawingTwiceListsTheAccountOnceAndStatusSendsThePendingWithdrawal) {
  Rig rig;
  rig.session->sign_in("ana@clinica.co", "tok-ana");
  rig.server.script("vozretiro", {answer(503)});
  // Both withdrawals get 503, since the one scripted reply is reused, yet the account appears once
  // in the list.
  ASSERT_TRUE(voice_withdraw(rig.app));
  ASSERT_TRUE(voice_withdraw(rig.app));
  EXPECT_EQ(rig.settings().voiceWithdrawAccounts, std::vector<std::string>{"ana@clinica.co"});
  EXPECT_TRUE(pending_here(rig.app));
  // While pending, the status asks for the withdrawal instead.
  const auto before = rig.server.requests_for("/v1/vozretiro").size();
  auto status = voice_status(rig.app);
  ASSERT_TRUE(status);
  // While a withdrawal is pending, the status call returns withdrawn_pending() and sends no GET to
  // the status endpoint.
  EXPECT_EQ(*status, withdrawn_pending());
  EXPECT_TRUE(rig.server.requests_for("/v1/voz").empty());
  EXPECT_EQ(rig.server.requests_for("/v1/vozretiro").size(), before + 1);
  // Re-scripting replaces the 503, so the withdrawal sent by the next status call succeeds and
  // clears the pending entry.
  rig.server.script("vozretiro", {answer(200, kWithdrawn)});
  status = voice_status(rig.app);
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["borrado_pendiente"], true);
  EXPECT_FALSE(pending_here(rig.app));
  // Ends the loop that the failed withdrawals started.
  rig.tick.reset();
  EXPECT_TRUE(Rig::loop_ended());
}

TEST(Voz, SignedOutWithdrawalClearsTheFlagAndAsksToSignIn) {
  Rig rig;
  rig.set([](Settings& s) { s.voiceDonation = true; });
  // With nobody signed in, the local flag is cleared, nothing is listed and no request is sent.
  EXPECT_EQ(voice_withdraw(rig.app).error(), SIGN_IN);
  EXPECT_FALSE(rig.settings().voiceDonation);
  EXPECT_FALSE(pending_here(rig.app));
  EXPECT_TRUE(rig.server.requests().empty());
}

// An account change while the withdrawal is on its way: the request went with
// the first account's token, so only that account leaves the list.
TEST(Voz, WithdrawalStaysWithTheAccountItWasSentFor) {
  Rig rig;
  rig.session->sign_in("ana@clinica.co", "tok-ana");
  rig.set([](Settings& s) { s.voiceWithdrawAccounts = {"luis@bufete.co"}; });
  // The handler switches accounts while the request is being served, so the reply arrives after
  // the session has changed.
  rig.server.handle("vozretiro", [&](const test_support::Recorded&) {
    rig.session->sign_in("luis@bufete.co", "tok-luis");
    return answer(200, kWithdrawn);
  });
  ASSERT_TRUE(voice_withdraw(rig.app));
  const auto sent = rig.server.requests_for("/v1/vozretiro");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(rig.bearer(sent[0]), "Bearer tok-ana");
  // The other account already in the list stays; only the account whose token went with the
  // request is removed.
  EXPECT_EQ(rig.settings().voiceWithdrawAccounts, std::vector<std::string>{"luis@bufete.co"});
}

TEST(Voz, StartMovesOlderSettingsAndSendsOnlyTheSignedInAccount) {
  Rig rig;
  rig.session->sign_in("luis@bufete.co", "tok-luis");
  // Older keys: a single account with spaces and mixed case, plus a pending flag.
  test_support::write_file(rig.dir.path() / "config" / "settings.json",
                           R"({"voiceWithdrawAccount": "  Ana@Clinica.CO ", "voiceWithdrawPending": true})");
  rig.server.script("vozretiro", {answer(503), answer(200, kWithdrawn)});
  start(rig.app);
  ASSERT_TRUE(rig.waited(1));
  const auto moved = rig.settings();
  // After the first send gets 503, the list holds the moved account, trimmed and lowercased,
  // followed by the signed-in account.
  EXPECT_EQ(moved.voiceWithdrawAccounts, (std::vector<std::string>{"ana@clinica.co", "luis@bufete.co"}));
  const std::string file = test_support::read_file(rig.dir.path() / "config" / "settings.json");
  EXPECT_EQ(file.find("voiceWithdrawAccount\""), std::string::npos) << file;
  EXPECT_EQ(file.find("voiceWithdrawPending"), std::string::npos) << file;
  // A second start while the loop runs starts no other loop.
  start(rig.app);
  // This tick lets the loop send again; the 200 removes the signed-in account from the list.
  ASSERT_TRUE(rig.tick.send(1));
  ASSERT_TRUE(rig.waited(2));
  EXPECT_EQ(rig.settings().voiceWithdrawAccounts, std::vector<std::string>{"ana@clinica.co"});
  // Ana's withdrawal waits for Ana: the loop keeps waking without sending it.
  ASSERT_TRUE(rig.tick.send(1));
  ASSERT_TRUE(rig.waited(3));
  EXPECT_EQ(rig.server.requests_for("/v1/vozretiro").size(), 2u);
  // Every request used the signed-in account's token, never the other listed account's.
  for (const auto& r : rig.server.requests_for("/v1/vozretiro")) EXPECT_EQ(rig.bearer(r), "Bearer tok-luis");
  rig.tick.reset();
  EXPECT_TRUE(Rig::loop_ended());
}

// The account session's part at a sign-out: one more try while the token is
// still there, then the local flag goes.
TEST(Voz, SignOutWithAPendingWithdrawalSendsItFirst) {
  Rig rig;
  test_support::TempDir home;
  auto session = std::make_shared<FileSession>(home.path());
  // Holds a copy of the framework app and calls the services with it: the pending withdrawal runs
  // before sign-out, and the voice state is cleared after the account leaves.
  struct Listener : SessionListener {
    framework::App app;
    explicit Listener(framework::App a) : app(std::move(a)) {}
    void before_sign_out() override { services::voz_withdraw_if_pending(app); }
    void account_left() override { services::voz_signed_out(app); }
  };
  session->set_listener(std::make_shared<Listener>(rig.app));
  ASSERT_TRUE(session->sign_in("ana@clinica.co", "tok-ana"));
  // Replaces the Rig's memory session, so the server client reads this file session's token.
  rig.app.state<desktop::App>().session = session;
  rig.set([](Settings& s) {
    s.voiceDonation = true;
    s.voiceWithdrawAccounts = {"ana@clinica.co"};
  });
  rig.server.script("vozretiro", {answer(200, kWithdrawn)});
  ASSERT_TRUE(session->sign_out());
  const auto sent = rig.server.requests_for("/v1/vozretiro");
  ASSERT_EQ(sent.size(), 1u);
  // Sent with the old token, which shows the withdrawal ran before the token was removed.
  EXPECT_EQ(rig.bearer(sent[0]), "Bearer tok-ana");
  EXPECT_TRUE(rig.settings().voiceWithdrawAccounts.empty());
  EXPECT_FALSE(rig.settings().voiceDonation);
  session->set_listener(nullptr);  // the listener holds the application
}

}  // namespace
}  // namespace zentar::desktop::voz
