/*
 * Drives the server client's transcription and plain calls against a scripted local HTTP server,
 * and checks what each reply sequence turns into. The fixture builds an update component whose
 * check endpoint on the fixture server is scripted, and hands it to the app through a self-update
 * object. It sets the client's waits to 1000 ms per attempt, 800 ms before repeating and 1000 ms
 * per call. run sends the fixed audio bytes with a token and vocabulary through
 * servidor::transcribe, and each test then inspects what the server recorded. Tests that change
 * app.api_base send every later call to that address, so the order of script, repoint and run
 * matters.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include "zentar/desktop/componentes/actualizacion.hpp"
#include "zentar/desktop/account/servidor.hpp"
#include "zentar/test_support/product_server.hpp"
#include "zentar/test_support/signing.hpp"

namespace zentar::desktop {
namespace {

using namespace std::chrono_literals;
using servidor::TranscribeError;
using test_support::ProductServer;
using test_support::Reply;

// Builds a scripted reply from a status and a body; the body defaults to an empty JSON object, and
// the 204 cases pass an empty string instead.
Reply status(int code, std::string body = "{}") {
  Reply r;
  r.status = code;
  r.body = std::move(body);
  return r;
}

struct Fixture : ::testing::Test {
  ProductServer server;
  std::shared_ptr<MemorySession> session = std::make_shared<MemorySession>();
  framework::App fw{framework::AppConfig{"com.zentar.servidor-test", "Quenlar", "0.1.2", {}}};
  // Members are built in declaration order, so server and fw already exist here; the lambda
  // registers the updater with fw and scripts its check endpoint before app is built from it.
  std::shared_ptr<actualizacion::Updates> updates = [this] {
    actualizacion::Config c;
    c.api_base = server.base();
    // A key pair is generated on every run, so no fixed key is relied on.
    c.updater.pubkey = test_support::MinisignKeys::generate().config_value();
    c.updater.current_version = "0.1.2";
    auto u = std::make_shared<actualizacion::Updates>(std::move(c));
    fw.manage<actualizacion::Updates>(u);
    // Gives every update check a test triggers an answer, so checks() can count it once
    // wait_checks returns.
    server.script("updates/linux/x86_64/0.1.2", {status(204, "")});
    return u;
  }();
  // Built after session, fw and updates, which it uses. The slow-reply case and the repeat-gap
  // test rely on these numbers: a 1500 ms delay is past the 1000 ms attempt, and the gap must
  // reach 800 ms.
  App app{server.base(), session, std::make_shared<actualizacion::AppSelfUpdate>(fw),
          ServerWaits{.attempt = 1000ms, .repeat_after = 800ms, .call = 1000ms}};
  // Update checks that reached the server.
  std::size_t checks() const { return server.requests_for("/v1/updates/linux/x86_64/0.1.2").size(); }
  // 100 bytes, each of value 7; the header test compares the request body with exactly these
  // bytes.
  std::vector<std::uint8_t> wav = std::vector<std::uint8_t>(100, 7);

  // Defaults to the token "tok" and no vocabulary; every test passes false as the fourth argument.
  std::expected<std::string, TranscribeError> run(const std::string& token = "tok",
                                                  std::vector<std::string> vocabulary = {}) {
    return servidor::transcribe(app, token, wav, false, vocabulary);
  }
};

// Each case gets its own server, so scripts and request counts do not leak between cases. Where a
// case lists fewer replies than the requests it expects, as in "204 twice", the server answered
// both tries, so the last scripted reply is reused. In the table, 5xx, 204, 302 and non-JSON
// bodies are tried twice and then give Service. A 401 gives SessionEnded. A dropped, cut-off or
// late reply gives Connection without a second try. A 200 whose texto is missing or not a string
// gives empty text.
TEST_F(Fixture, Outcomes) {
  Reply dropped;
  dropped.drop = true;
  Reply slow = status(200, R"({"texto":"tarde"})");
  // 1500 ms is past the 1000 ms attempt wait, so this reply counts as no answer and is not
  // repeated.
  slow.delay = 1500ms;
  Reply broken = status(200, R"({"texto":"cortado a la mitad"})");
  broken.break_body = true;
  Reply elsewhere = status(302);
  // The Location points at loopback port 1; the case expects Service after two requests to the
  // scripted server, so the client never goes there.
  elsewhere.headers["Location"] = "http://127.0.0.1:1/v1/transcribir";
  struct Case {
    const char* what;
    std::vector<Reply> replies;
    std::expected<std::string, TranscribeError> want;
    std::size_t requests;
  } cases[] = {
      {"200 with texto", {status(200, R"({"texto":"hola"})")}, "hola", 1},
      {"500 then 200", {status(500), status(200, R"({"texto":"hola"})")}, "hola", 2},
      {"500 twice", {status(500), status(500)}, std::unexpected(TranscribeError::Service), 2},
      {"204 twice", {status(204, "")}, std::unexpected(TranscribeError::Service), 2},
      {"503 twice", {status(503)}, std::unexpected(TranscribeError::Service), 2},
      {"302 is not followed", {elsewhere}, std::unexpected(TranscribeError::Service), 2},
      {"500 then 401", {status(500), status(401)}, std::unexpected(TranscribeError::SessionEnded), 2},
      {"500 then no answer", {status(500), dropped}, std::unexpected(TranscribeError::Connection), 2},
      {"no answer", {dropped}, std::unexpected(TranscribeError::Connection), 1},
      {"time-out", {slow}, std::unexpected(TranscribeError::Connection), 1},
      {"200 without texto", {status(200, R"({"otro":1})")}, "", 1},
      {"200 texto a number", {status(200, R"({"texto":5})")}, "", 1},
      {"200 null", {status(200, "null")}, "", 1},
      {"200 broken off", {broken}, std::unexpected(TranscribeError::Connection), 1},
      {"200 not JSON twice", {status(200, "<html>")}, std::unexpected(TranscribeError::Service), 2},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture server keeps only the update endpoint, while transcription calls go to this
    // fresh server.
    ProductServer fresh;
    app.api_base = fresh.base();
    fresh.script("transcribir", c.replies);
    // Signed in again on every pass, because a 401 case clears the session's token.
    session->sign_in("ana@clinica.co", "tok");
    EXPECT_EQ(run(), c.want);
    EXPECT_EQ(fresh.requests().size(), c.requests);
    // Lets any update check started by this case finish before the next case runs, so the final
    // count is complete.
    updates->wait_checks();
  }
  // No case in the table answers 426, and none of them starts an update check.
  EXPECT_EQ(checks(), 0u);
}

// Two calls use one scripted reply. The first call checks method, path, body and headers. The
// second shows that an empty vocabulary sends no vocabulary header and that no Expect header is
// sent.
TEST_F(Fixture, RequestCarriesTheHeadersAndTheWavUnchanged) {
  server.script("transcribir", {status(200, R"({"texto":"ok"})")});
  ASSERT_EQ(run("tok", {"Losartán"}), "ok");
  ASSERT_TRUE(run("tok", {}).has_value());
  const auto got = server.requests();
  ASSERT_EQ(got.size(), 2u);
  const auto& r = got[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/v1/transcribir");
  EXPECT_EQ(r.body, std::string(wav.begin(), wav.end()));
  auto header = [](const test_support::Recorded& rec, const char* name) {
    auto it = rec.headers.find(name);
    return it == rec.headers.end() ? std::string("<none>") : it->second;
  };
  EXPECT_EQ(header(r, "Authorization"), "Bearer tok");
  EXPECT_EQ(header(r, "X-Quenlar-App"), "0.1.0");
  EXPECT_EQ(header(r, "Content-Type"), "audio/wav");
  EXPECT_EQ(header(r, "X-Quenlar-Modo"), "dictado");
  // The expected value comes from vocabulary_header itself, so this checks that the header is
  // attached, not how it is encoded.
  EXPECT_EQ(header(r, "X-Quenlar-Vocabulario"), servidor::vocabulary_header(std::vector<std::string>{"Losartán"}));
  EXPECT_EQ(header(got[1], "X-Quenlar-Vocabulario"), "<none>");
  EXPECT_EQ(got[1].headers.count("Expect"), 0u);
}

TEST_F(Fixture, RepetitionWaitsAfterTheFirstReply) {
  server.script("transcribir", {status(500), status(200, R"({"texto":"hola"})")});
  ASSERT_EQ(run(), "hola");
  const auto got = server.requests();
  ASSERT_EQ(got.size(), 2u);
  // The gap between the two arrivals must be at least the fixture's 800 ms repeat_after.
  EXPECT_GE(got[1].arrived - got[0].arrived, 800ms);
}

TEST_F(Fixture, Unauthorised) {
  server.script("transcribir", {status(401)});
  session->sign_in("ana@clinica.co", "tok");
  // A 401 clears the token only when it still matches the token that was sent. After a sign-in
  // with a new token, the call made with the old token still reports SessionEnded but leaves the
  // new token in place.
  EXPECT_EQ(run("tok").error(), TranscribeError::SessionEnded);
  EXPECT_FALSE(session->token().has_value());

  // The user signed in again meanwhile: the new session stays.
  session->sign_in("ana@clinica.co", "nuevo");
  EXPECT_EQ(run("tok").error(), TranscribeError::SessionEnded);
  EXPECT_EQ(session->token(), "nuevo");
}

// A 426 gives UpdateRequired without a second try and starts one update check. Once the updater
// reports a download in progress, another 426 starts none.
TEST_F(Fixture, UpgradeRequiredStartsExactlyOneCheck) {
  server.script("transcribir", {status(426)});
  EXPECT_EQ(run().error(), TranscribeError::UpdateRequired);
  updates->wait_checks();
  EXPECT_EQ(checks(), 1u);
  EXPECT_EQ(server.requests_for("/v1/transcribir").size(), 1u);

  actualizacion::set(fw, actualizacion::Downloading{1, 2});
  EXPECT_EQ(run().error(), TranscribeError::UpdateRequired);
  updates->wait_checks();
  EXPECT_EQ(checks(), 1u);
}

// Binds to port 0 so the system picks a free loopback port, reads that port back, then closes the
// socket so later connections to it find nobody listening.
TEST_F(Fixture, ClosedPort) {
  int port = 0;
  {
    // A port that was just free and now has nobody listening.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
    ::close(fd);
  }
  app.api_base = "http://127.0.0.1:" + std::to_string(port) + "/v1/";
  EXPECT_EQ(run().error(), TranscribeError::Connection);
  // A plain call with no token and no body also fails with no value when nothing listens.
  EXPECT_FALSE(servidor::call(app.api_base, "voz", std::nullopt, std::nullopt).has_value());
}

TEST_F(Fixture, CallAndSessionCall) {
  server.script("voz", {status(200, R"({"estado":"activa"})")});
  server.script("vozretiro", {status(409, R"({"error":"ya"})")});
  server.script("raro", {status(200, "no es json")});

  // Signed out, session_call returns no value before any request goes out.
  EXPECT_FALSE(servidor::session_call(app, "voz", std::nullopt).has_value());  // signed out: nothing sent
  EXPECT_TRUE(server.requests().empty());

  session->sign_in("ana@clinica.co", "tok");
  // A call without JSON goes out as a GET with no Content-Type; the bearer header carries the
  // signed-in token.
  auto voz = servidor::session_call(app, "voz", std::nullopt);
  ASSERT_TRUE(voz.has_value());
  EXPECT_EQ(voz->first, 200);
  EXPECT_EQ(voz->second["estado"], "activa");
  // Giving a JSON body makes it a POST with a JSON content type. A 409 still comes back as a value
  // carrying the status and the parsed body.
  auto retiro = servidor::session_call(app, "vozretiro", servidor::Json::object());
  ASSERT_TRUE(retiro.has_value());
  EXPECT_EQ(retiro->first, 409);
  EXPECT_EQ(retiro->second["error"], "ya");
  // call takes no session, so no Authorization is sent; a body that is not JSON comes back as null
  // JSON with the status kept.
  auto raro = servidor::call(app.api_base, "raro", std::nullopt, std::nullopt);
  ASSERT_TRUE(raro.has_value());
  EXPECT_TRUE(raro->second.is_null());

  const auto got = server.requests();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].method, "GET");
  EXPECT_EQ(got[0].headers.count("Content-Type"), 0u);
  EXPECT_EQ(got[0].headers.find("Authorization")->second, "Bearer tok");
  EXPECT_EQ(got[1].method, "POST");
  EXPECT_EQ(got[1].body, "{}");
  EXPECT_EQ(got[1].headers.find("Content-Type")->second, "application/json; charset=utf-8");
  EXPECT_EQ(got[2].headers.count("Authorization"), 0u);
  EXPECT_EQ(got[2].headers.find("X-Quenlar-App")->second, "0.1.0");
}

TEST_F(Fixture, HostileRepliesAreFailuresNotCrashes) {
  const std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
  // The JSON wrapper adds 12 bytes, 10 before the text and 2 after it, so this body is REPLY_LIMIT
  // + 12 bytes long.
  const std::string huge = R"({"texto":")" + std::string(servidor::REPLY_LIMIT, 'a') + R"("})";
  server.script("transcribir", {status(200, deep), status(200, deep)});
  // The 200,000-deep array fails to parse on both tries, which transcribe reports as Service.
  EXPECT_EQ(run(), std::unexpected(TranscribeError::Service));
  server.script("transcribir", {status(200, huge), status(200, huge)});
  // A body past REPLY_LIMIT gives Connection, just as a cut-off body does.
  EXPECT_EQ(run(), std::unexpected(TranscribeError::Connection));
  // The two replies answer the two calls below in order: the deep one parses to null with status
  // 200, and the oversized one gives no value.
  server.script("cuenta", {status(200, deep), status(200, huge)});
  const auto nested = servidor::call(server.base(), "cuenta", std::nullopt, std::nullopt, 5s);
  ASSERT_TRUE(nested.has_value());
  EXPECT_EQ(nested->first, 200);
  EXPECT_TRUE(nested->second.is_null());
  EXPECT_FALSE(servidor::call(server.base(), "cuenta", std::nullopt, std::nullopt, 5s).has_value());
}

}  // namespace
}  // namespace zentar::desktop
