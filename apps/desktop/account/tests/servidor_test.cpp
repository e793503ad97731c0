/*
 * Tests the helpers that build server requests. It checks the base64 vocabulary header, the exact
 * headers and header order of a transcription request, an app version that can be set only once,
 * and a session that ends only for the token it still holds. It also checks that plain HTTP is
 * refused unless the host is loopback, and what the session read-outs return. The vocabulary
 * header is decoded back with libsodium so its JSON can be compared byte for byte.
 */
#include "zentar/desktop/account/servidor.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <latch>

namespace zentar::desktop {
namespace {

using namespace std::chrono_literals;

// Decodes padded standard base64 with libsodium. The buffer is sized to the input because decoded
// data is never longer than its base64 text, then cut to the length sodium reports. A decoding
// failure returns "<invalid>", so the equality check fails with a readable value.
std::string unbase64(const std::string& b64) {
  std::string out(b64.size(), '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), b64.data(), b64.size(), nullptr, &len,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return "<invalid>";
  out.resize(len);
  return out;
}

TEST(Vocabulary, CompactJsonWithUtf8InStandardBase64) {
  const std::vector<std::string> terms = {"acetaminofén", "niño \"Ñ\"", "x"};
  const std::string header = servidor::vocabulary_header(terms);
  // Only the standard alphabet and '=' padding may appear, so the URL-safe '-' and '_' are ruled
  // out.
  EXPECT_EQ(header.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);
  EXPECT_EQ(unbase64(header), "[\"acetaminofén\",\"niño \\\"Ñ\\\"\",\"x\"]");
  EXPECT_EQ(servidor::vocabulary_header(std::vector<std::string>{"ab"}), "WyJhYiJd");  // ["ab"], padded
}

// The dictation case has no vocabulary and must not send that header. The recording case appends
// the vocabulary header last, after the four fixed ones.
TEST(TranscriptionRequest, HeadersInTheirOrder) {
  const std::vector<std::uint8_t> wav = {'R', 'I', 'F', 'F'};
  struct Case {
    bool grabacion;
    std::string vocabulary;
    std::vector<std::string> names;
    std::string mode;
  } cases[] = {
      {false, "", {"Authorization", "X-Quenlar-App", "Content-Type", "X-Quenlar-Modo"}, "dictado"},
      {true, "WyJhYiJd", {"Authorization", "X-Quenlar-App", "Content-Type", "X-Quenlar-Modo", "X-Quenlar-Vocabulario"},
       "grabacion"},
  };
  for (const auto& c : cases) {
    // The bool selects the mode header: false gives "dictado" and true gives "grabacion".
    const auto r = servidor::transcription_request("https://api.example/v1/", "tok", wav, c.grabacion, c.vocabulary, 150s);
    EXPECT_EQ(r.method, "POST");
    // "transcribir" is appended to the base URL, which already ends in a slash.
    EXPECT_EQ(r.url, "https://api.example/v1/transcribir");
    std::vector<std::string> names;
    for (const auto& h : r.headers) names.push_back(h.name);
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(r.headers[0].value, "Bearer tok");
    EXPECT_EQ(r.headers[1].value, "0.1.0");  // never set in this program
    EXPECT_EQ(r.headers[2].value, "audio/wav");
    EXPECT_EQ(r.headers[3].value, c.mode);
    EXPECT_EQ(r.body, "RIFF");
    EXPECT_EQ(r.timeout, 150s);
  }
}

TEST(AppVersion, SetOnceThenRead) {
  servidor::AppVersion v;
  EXPECT_EQ(v.get(), "0.1.0");
  EXPECT_TRUE(v.set("2.4.1"));
  EXPECT_FALSE(v.set("9.9.9"));
  EXPECT_EQ(v.get(), "2.4.1");
}

// Signing in again replaces the token, so an end request carrying the older token must leave the
// session alone.
TEST(Session, EndsOnlyWhileItHoldsTheSentToken) {
  MemorySession s;
  int changes = 0;
  s.on_change([&] { ++changes; });
  EXPECT_FALSE(s.token().has_value());
  EXPECT_FALSE(s.end_if_token("viejo"));
  s.sign_in("ana@clinica.co", "viejo");
  s.sign_in("ana@clinica.co", "nuevo");
  EXPECT_FALSE(s.end_if_token("viejo"));
  EXPECT_EQ(s.token(), "nuevo");
  EXPECT_TRUE(s.end_if_token("nuevo"));
  EXPECT_FALSE(s.email().has_value());
  // Three notifications: two sign-ins and the one end that succeeded. Failed end attempts notify
  // nobody.
  EXPECT_EQ(changes, 3);
}

// Plain http is allowed only to loopback hosts. The test sends no traffic because the URL check
// fails first.
TEST(Servidor, RefusesPlainHttpToARemoteHost) {
  auto session = std::make_shared<MemorySession>();
  session->sign_in("a@b.co", "t");
  // Nothing listens on these; the refusal comes before any connection.
  const App app{"http://api.example.com/v1/", session, nullptr, {}};
  const std::vector<std::uint8_t> wav(44, 0);
  EXPECT_EQ(servidor::transcribe(app, "t", wav, false, {}).error(), servidor::TranscribeError::Connection);
  EXPECT_FALSE(servidor::session_call(app, "voz", std::nullopt).has_value());
  EXPECT_FALSE(servidor::call("ftp://127.0.0.1/v1/", "voz", std::nullopt, std::nullopt).has_value());
  // A loopback address placed in the userinfo part, or used as the first labels of a longer host
  // name, does not make the host loopback.
  EXPECT_FALSE(http::is_allowed_url("http://127.0.0.1@evil.example/v1/"));
  EXPECT_FALSE(http::is_allowed_url("http://127.0.0.1.evil.example/v1/"));
  // Bracketed IPv6 loopback with a port is accepted, and the scheme is matched without regard to
  // case.
  EXPECT_TRUE(http::is_allowed_url("http://[::1]:8080/v1/"));
  EXPECT_TRUE(http::is_allowed_url("HTTPS://api.example/v1/"));
}

// With nobody signed in, the token is empty and session_call gives up before any request is made.
TEST(Servidor, SessionReadOuts) {
  auto session = std::make_shared<MemorySession>();
  const App app{"https://api.example/v1/", session, nullptr, {}};
  EXPECT_FALSE(servidor::session_token(app).has_value());
  EXPECT_FALSE(servidor::session_call(app, "voz", std::nullopt).has_value());
  session->sign_in("ana@clinica.co", "tok");
  EXPECT_EQ(servidor::session_token(app), "tok");
  EXPECT_EQ(servidor::session_email(app), "ana@clinica.co");
}

}  // namespace
}  // namespace zentar::desktop
