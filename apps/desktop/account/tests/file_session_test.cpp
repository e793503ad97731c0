/*
 * Tests FileSession in a temporary folder. Each test gets a session and Recorder from reopen,
 * which rebuilds the session from the same file, and take reads and clears the recorded calls. The
 * cases cover persistence and file mode, unusable files, call-out order, token-checked ending,
 * failed stores, and the request round trip through text.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "zentar/desktop/account/session.hpp"
#include "zentar/test_support/files.hpp"

namespace zentar::desktop {
namespace {

namespace fs = std::filesystem;

// Records the call-outs in order, and what the session said while they ran.
struct Recorder : SessionListener {
  explicit Recorder(const FileSession* s) : session(s) {}
  void sign_in_stored() override { calls.push_back("stored"); }
  void signed_in_changed(bool in) override { calls.push_back(in ? "tray:in" : "tray:out"); }
  void account_left() override { calls.push_back("left"); }
  void account_arrived() override { calls.push_back("arrived"); }
  // Reads the token through the session, showing whether it was still current when this call-out
  // ran.
  void before_sign_out() override { calls.push_back("withdraw:" + session->token().value_or("none")); }
  const FileSession* session;
  std::vector<std::string> calls;
};

class SessionFile : public ::testing::Test {
 protected:
  SessionFile() { reopen(); }
  // The new session starts from whatever the file holds, and a new Recorder replaces the old one.
  void reopen() {
    session = std::make_unique<FileSession>(dir.path() / "config");
    recorder = std::make_shared<Recorder>(session.get());
    session->set_listener(recorder);
  }
  std::vector<std::string> take() { return std::exchange(recorder->calls, {}); }

  test_support::TempDir dir;
  std::unique_ptr<FileSession> session;
  std::shared_ptr<Recorder> recorder;
};

TEST_F(SessionFile, KeepsTheAccountAcrossStartsInAPrivateFile) {
  EXPECT_FALSE(session->email());
  ASSERT_TRUE(session->sign_in("ana@example.com", "secreto-1"));
  struct stat st {};
  ASSERT_EQ(::stat(session->file().c_str(), &st), 0);
  // Only the owner may read or write the stored token.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  reopen();
  EXPECT_EQ(session->email(), "ana@example.com");
  EXPECT_EQ(session->token(), "secreto-1");
  ASSERT_TRUE(session->sign_out());
  EXPECT_FALSE(fs::exists(session->file()));
  reopen();
  EXPECT_FALSE(session->token());
}

TEST_F(SessionFile, AnUnusableFileMeansNobodyIsSignedIn) {
  // Empty text, broken JSON, a missing, empty or numeric token, and a list instead of an object
  // must each leave nobody signed in.
  for (const char* text : {"", "{", R"({"email": "a@b.co"})", R"({"email": "a@b.co", "token": ""})",
                           R"({"email": "a@b.co", "token": 5})", R"(["a@b.co", "t"])"}) {
    test_support::write_file(dir.path() / "config" / "sesion.json", text);
    reopen();
    EXPECT_FALSE(session->token()) << text;
  }
}

TEST_F(SessionFile, CallsOutInOrderForEachChange) {
  ASSERT_TRUE(session->sign_in("ana@example.com", "t1"));
  EXPECT_EQ(take(), (std::vector<std::string>{"stored", "tray:in", "arrived"}));
  // Trimmed and lower-cased, this address gives the same account_key, so only the store is
  // reported.
  ASSERT_TRUE(session->sign_in(" ANA@example.com ", "t2"));  // the same account, a fresh token
  EXPECT_EQ(take(), (std::vector<std::string>{"stored"}));
  ASSERT_TRUE(session->sign_in("luis@example.com", "t3"));
  EXPECT_EQ(take(), (std::vector<std::string>{"stored", "left"}));
  ASSERT_TRUE(session->sign_out());
  // withdraw:t3 shows before_sign_out ran while the token was still readable.
  EXPECT_EQ(take(), (std::vector<std::string>{"withdraw:t3", "tray:out", "left"}));
  ASSERT_TRUE(session->sign_out());  // nobody there: nothing happens
  EXPECT_TRUE(take().empty());
}

TEST_F(SessionFile, AnEndedSessionEndsOnlyWhileItsTokenIsCurrent) {
  ASSERT_TRUE(session->sign_in("ana@example.com", "viejo"));
  ASSERT_TRUE(session->sign_in("ana@example.com", "nuevo"));
  take();
  // A rejection for the replaced token must not end the newer session.
  EXPECT_FALSE(session->end_if_token("viejo"));
  EXPECT_EQ(session->token(), "nuevo");
  EXPECT_TRUE(take().empty());
  EXPECT_TRUE(session->end_if_token("nuevo"));
  EXPECT_EQ(take(), (std::vector<std::string>{"tray:out", "left"}));
  EXPECT_FALSE(session->email());
  EXPECT_FALSE(fs::exists(session->file()));
  EXPECT_FALSE(session->end_if_token("nuevo"));
}

TEST_F(SessionFile, AFailedStoreChangesNothing) {
  // A regular file where a folder is needed keeps the session's folder from being created, so
  // sign_in must fail before any state changes.
  test_support::write_file(dir.path() / "blocker", "");
  FileSession blocked(dir.path() / "blocker" / "config");
  auto r = blocked.sign_in("ana@example.com", "t");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No se pudo guardar la sesión.");
  EXPECT_FALSE(blocked.token());
  EXPECT_FALSE(session->sign_in("  ", "t"));
  EXPECT_FALSE(session->sign_in("a@b.co", ""));
  EXPECT_TRUE(take().empty());
}

TEST(AccountArgs, ParsesSignInAndSignOut) {
  const struct {
    std::vector<std::string> args;
    std::string input;
    std::string expected;  // the request text, "none", or the error
  } cases[] = {
      {{}, "", "none"},
      {{"--otra"}, "", "none"},
      {{"--salir"}, "", R"({"kind":"signOut"})"},
      {{"--entrar", " ana@example.com "}, "  tok-1 \nresto\n", R"({"kind":"signIn","email":"ana@example.com","token":"tok-1"})"},
      {{"--entrar", "ana@example.com"}, "tok", R"({"kind":"signIn","email":"ana@example.com","token":"tok"})"},
      {{"--entrar", "ana@example.com"}, "", "Entregue el token por la entrada estándar."},
      {{"--entrar", "ana@example.com"}, "\n", "Entregue el token por la entrada estándar."},
      {{"--entrar"}, "tok", "Escriba el correo después de --entrar."},
      {{"--entrar", "--salir"}, "tok", "Escriba el correo después de --entrar."},
      {{"--salir", "--entrar", "a@b.co"}, "tok", "Use solo una vez --entrar o --salir."},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.input);
    auto r = parse_account_args(c.args, in);
    // Each result becomes one comparable string: the error, the request's JSON text, or "none".
    const std::string got = !r ? r.error() : (*r ? account_request_text(**r) : "none");
    EXPECT_EQ(got, c.expected) << c.input;
    if (r && *r) {
      // Parsing the text back and writing it again must give the same text.
      auto back = account_request_from_text(got);
      ASSERT_TRUE(back);
      EXPECT_EQ(account_request_text(*back), got);
    }
  }
  // Each lacks a kind, a known kind or a non-empty token.
  for (const char* bad : {"", "{}", R"({"kind":"signIn","email":"a@b.co"})", R"({"kind":"x"})",
                          R"({"kind":"signIn","email":"a@b.co","token":""})"}) {
    EXPECT_FALSE(account_request_from_text(bad)) << bad;
  }
}

TEST_F(SessionFile, AppliesRequestsFromASecondCopy) {
  // The request arrives as text, the way another running copy would pass it.
  ASSERT_TRUE(apply(*session, *account_request_from_text(R"({"kind":"signIn","email":"a@b.co","token":"t"})")));
  EXPECT_EQ(session->token(), "t");
  ASSERT_TRUE(apply(*session, SignOutRequest{}));
  EXPECT_FALSE(session->token());
}

}  // namespace
}  // namespace zentar::desktop
