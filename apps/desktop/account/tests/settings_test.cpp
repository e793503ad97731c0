/*
 * Tests how Settings reads and writes its JSON files. Reading settings.json is strict: any flaw
 * makes every field fall back to its default at once. Saving writes a fixed, pretty-printed
 * layout. While signed in, specialty and onboarded are overlaid from the account's
 * preferencias.json. The tests also cover keeping unreadable files aside as .danado copies,
 * reporting a failed save, concurrent updates, seeding a new account's preferences, and refusing
 * deeply nested JSON. Each test gets a fresh temporary config folder and an in-memory session.
 */
#include "zentar/desktop/account/settings.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "zentar/desktop/account/profile.hpp"
#include "zentar/desktop/account/session.hpp"
#include "zentar/test_support/files.hpp"

namespace zentar::desktop {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;
using text::user::Specialty;

// The session is shared with app, so sign_in and sign_out in a test change which files Settings
// uses.
class SettingsFile : public ::testing::Test {
 protected:
  SettingsFile() {
    session = std::make_shared<MemorySession>();
    app.session = session;
    app.folders.config = dir.path() / "config";
  }
  fs::path settings_file() const { return app.folders.config / "settings.json"; }
  // Dereferences account_dir, so call it only while someone is signed in.
  fs::path preferences() const { return *profile::account_dir(app) / "preferencias.json"; }

  test_support::TempDir dir;
  std::shared_ptr<MemorySession> session;
  App app;
};

// The first four cases are usable: unknown keys with any nested value are ignored, and trailing
// whitespace is accepted. Every case after them must yield a default Settings, not a partial one.
TEST_F(SettingsFile, ReadsStrictlyAndFallsBackToEveryDefaultAtOnce) {
  Settings law;
  law.specialty = Specialty::Law;
  Settings full = law;
  full.advancedSpelling = false;
  full.onboarded = true;
  full.voiceDonation = true;
  full.voiceWithdrawAccounts = {"a@b.co", "c@d.co"};
  full.voiceWithdrawPending = true;
  full.voiceWithdrawAccount = "a@b.co";
  const struct {
    const char* text;
    Settings expected;
  } cases[] = {
      {R"({"specialty": "derecho"})", law},
      {R"({"specialty": "derecho", "extra": [1, {"x": null}]})", law},
      {"{\"specialty\": \"derecho\"}\n \t", law},
      {R"({"advancedSpelling": false, "specialty": "derecho", "onboarded": true, "voiceDonation": true,
          "voiceWithdrawAccounts": ["a@b.co", "c@d.co"], "voiceWithdrawPending": true,
          "voiceWithdrawAccount": "a@b.co"})",
       full},
      // Unusable: every field at its default, the specialty too.
      {R"({"specialty": "derecho", "advancedSpelling": null})", {}},
      {R"({"specialty": "cirugia"})", {}},
      {R"({"specialty": "derecho", "specialty": "derecho"})", {}},
      {"\xEF\xBB\xBF{\"specialty\": \"derecho\"}", {}},
      {R"({"specialty": "derecho"} x)", {}},
      {R"({"specialty": "Derecho"})", {}},
      {R"({"Specialty": "derecho", "onboarded": 1})", {}},
      {R"({"voiceWithdrawAccounts": ["a", 3], "specialty": "derecho"})", {}},
      {R"(["specialty", "derecho"])", {}},
      {"{\"specialty\": \"derecho\", \"voiceWithdrawAccount\": \"\xC3\"}", {}},
      {R"({"specialty": "derecho")", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    write_file(settings_file(), c.text);
    EXPECT_EQ(Settings::load_computer(app), c.expected) << c.text;
  }
  // A missing file is not an error; load returns the defaults.
  fs::remove(settings_file());
  EXPECT_EQ(Settings::load(app), Settings{});
}

// The file uses two-space indentation and a fixed key order. voiceWithdrawPending and
// voiceWithdrawAccount are left out while they are false or empty, and so is the compact
// get_settings reply.
TEST_F(SettingsFile, WritesTheExactFileAndReply) {
  ASSERT_TRUE(Settings::save(Settings{}, app));
  EXPECT_EQ(read_file(settings_file()),
            "{\n  \"advancedSpelling\": true,\n  \"specialty\": \"medicina\",\n  \"onboarded\": false,\n"
            "  \"voiceDonation\": false,\n  \"voiceWithdrawAccounts\": []\n}");
  EXPECT_EQ(settings::get_settings(app),
            R"({"advancedSpelling":true,"specialty":"medicina","onboarded":false,"voiceDonation":false,)"
            R"("voiceWithdrawAccounts":[]})");

  Settings s;
  s.voiceWithdrawAccounts = {"a@b.co", "ñ@b.co"};
  s.voiceWithdrawPending = true;
  s.voiceWithdrawAccount = "a@b.co";
  ASSERT_TRUE(Settings::save(s, app));
  // Once set, the two fields are written after the list. The non-ASCII account is written as raw
  // UTF-8, and loading the file gives back an equal Settings.
  EXPECT_EQ(read_file(settings_file()),
            "{\n  \"advancedSpelling\": true,\n  \"specialty\": \"medicina\",\n  \"onboarded\": false,\n"
            "  \"voiceDonation\": false,\n  \"voiceWithdrawAccounts\": [\n    \"a@b.co\",\n    \"ñ@b.co\"\n  ],\n"
            "  \"voiceWithdrawPending\": true,\n  \"voiceWithdrawAccount\": \"a@b.co\"\n}");
  EXPECT_EQ(Settings::load(app), s);
}

// update rewrites the file even though onboarded was already true. The rewrite comes from the
// parsed Settings, so the unknown "extra" key is dropped.
TEST_F(SettingsFile, UpdateDropsUnknownKeysAndSavesEvenWithoutAChange) {
  write_file(settings_file(), R"({"onboarded": true, "extra": 1})");
  ASSERT_TRUE(Settings::update(app, [](Settings& s) { s.onboarded = true; }));
  EXPECT_EQ(read_file(settings_file()).find("extra"), std::string::npos);
  EXPECT_TRUE(Settings::load(app).onboarded);
}

// While signed in, specialty and onboarded come from preferencias.json when that file is usable.
// Otherwise the specialty is the computer's and onboarded is false. A file with a wrong-typed
// onboarded is unusable as a whole, so its "medicina" is ignored too.
TEST_F(SettingsFile, SignedInOverlayComesFromTheAccountPreferences) {
  write_file(settings_file(), R"({"specialty": "derecho", "onboarded": true})");
  session->sign_in("ana@example.com", "t");
  const struct {
    const char* preferences;  // nullptr: no file
    Specialty specialty;
    bool onboarded;
  } cases[] = {
      {nullptr, Specialty::Law, false},
      {R"({"onboarded": true})", Specialty::Law, false},  // no specialty: unusable
      {R"({"specialty": "medicina"})", Specialty::Medicine, false},
      {R"({"specialty": "medicina", "onboarded": true})", Specialty::Medicine, true},
      {R"({"specialty": "medicina", "onboarded": "yes"})", Specialty::Law, false},
  };
  for (const auto& c : cases) {
    fs::remove(preferences());
    if (c.preferences) write_file(preferences(), c.preferences);
    const Settings s = Settings::load(app);
    EXPECT_EQ(s.specialty, c.specialty) << (c.preferences ? c.preferences : "none");
    EXPECT_EQ(s.onboarded, c.onboarded) << (c.preferences ? c.preferences : "none");
    // The computer file's own onboarded stays true whatever the account file says.
    EXPECT_TRUE(Settings::load_computer(app).onboarded);
  }
}

// A signed-in update writes preferencias.json with only its two keys and also updates
// settings.json, so the change survives sign_out.
TEST_F(SettingsFile, AChangeWhileSignedInReachesBothFiles) {
  session->sign_in("ana@example.com", "t");
  ASSERT_TRUE(Settings::update(app, [](Settings& s) { s.specialty = Specialty::Law; }));
  EXPECT_EQ(read_file(preferences()), "{\n  \"specialty\": \"derecho\",\n  \"onboarded\": false\n}");
  EXPECT_EQ(Settings::load_computer(app).specialty, Specialty::Law);
  session->sign_out();
  EXPECT_EQ(Settings::load(app).specialty, Specialty::Law);
}

// Before writing, the unreadable file is renamed to settings.json.danado with its bytes unchanged.
TEST_F(SettingsFile, AnUnusableFileIsKeptBesideTheNewOne) {
  write_file(settings_file(), "{\"voiceWithdrawAccounts\": [\"a@b.co\"], \"voiceDonation\": tru");
  ASSERT_TRUE(Settings::update(app, [](Settings& s) { s.onboarded = true; }));
  EXPECT_EQ(read_file(app.folders.config / "settings.json.danado"),
            "{\"voiceWithdrawAccounts\": [\"a@b.co\"], \"voiceDonation\": tru");
  EXPECT_TRUE(Settings::load(app).onboarded);
  // A usable file is simply replaced; a second bad one does not replace the first kept one.
  ASSERT_TRUE(Settings::update(app, [](Settings& s) { s.onboarded = false; }));
  write_file(settings_file(), "\xff");
  // A lone invalid byte also makes the file unusable. Because .danado is taken, this copy goes to
  // the next free name, .1.danado. Replacing a usable file in the step before kept no copy, so .2
  // never appears.
  ASSERT_TRUE(Settings::update(app, [](Settings&) {}));
  EXPECT_EQ(read_file(app.folders.config / "settings.json.danado"),
            "{\"voiceWithdrawAccounts\": [\"a@b.co\"], \"voiceDonation\": tru");
  EXPECT_EQ(read_file(app.folders.config / "settings.json.1.danado"), "\xff");
  EXPECT_FALSE(fs::exists(app.folders.config / "settings.json.2.danado"));
}

// Making config a child of a regular file means its folders cannot be created. The update must
// fail with its message and leave the stored specialty at the default.
TEST_F(SettingsFile, AFailedSaveIsReportedAndChangesNothing) {
  write_file(dir.path() / "blocker", "");
  app.folders.config = dir.path() / "blocker" / "config";
  auto r = Settings::update(app, [](Settings& s) { s.specialty = Specialty::Law; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No se pudo guardar la configuración.");
  EXPECT_EQ(Settings::load(app).specialty, Specialty::Medicine);

  // An empty config path is not a failure: save writes nothing and load gives defaults.
  app.folders.config.clear();  // folder unknown: nothing to write, defaults read
  EXPECT_TRUE(Settings::save(Settings{}, app));
  EXPECT_EQ(Settings::load(app), Settings{});
}

// Eight threads each append 25 entries, 200 in all. clear() joins the jthreads, and the count
// proves no update overwrote another's read-modify-write.
TEST_F(SettingsFile, ConcurrentUpdatesLoseNothing) {
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 25; ++i) {
        ASSERT_TRUE(Settings::update(app, [&](Settings& s) {
          s.voiceWithdrawAccounts.push_back(std::to_string(t) + "-" + std::to_string(i));
        }));
      }
    });
  }
  threads.clear();
  EXPECT_EQ(Settings::load(app).voiceWithdrawAccounts.size(), 200u);
}

// With false, the new account gets the computer's specialty but onboarded false, even though the
// computer file says true.
TEST_F(SettingsFile, AdoptingAnAccountStartsFromTheComputersValues) {
  write_file(settings_file(), R"({"specialty": "derecho", "onboarded": true})");
  session->sign_in("ana@example.com", "t");
  Settings::adopt_for_account(app, false);
  EXPECT_EQ(read_file(preferences()), "{\n  \"specialty\": \"derecho\",\n  \"onboarded\": false\n}");

  write_file(preferences(), R"({"specialty": "medicina"})");
  // With true, an account that already has preferences keeps its file untouched.
  Settings::adopt_for_account(app, true);
  EXPECT_EQ(read_file(preferences()), R"({"specialty": "medicina"})");

  session->sign_in("otra@example.com", "t");
  // A different account with no file gets the computer's onboarded value too, because the flag is
  // true.
  Settings::adopt_for_account(app, true);
  EXPECT_EQ(read_file(preferences()), "{\n  \"specialty\": \"derecho\",\n  \"onboarded\": true\n}");

  session->sign_out();
  Settings::adopt_for_account(app, true);  // nobody signed in: nothing to do
  // Signed out there is no account folder, so no preferences file appears directly under cuentas.
  EXPECT_FALSE(fs::exists(app.folders.config / "cuentas" / "preferencias.json"));
}

// 200,000 nested brackets: each of these parsers must return an error for such input, not recurse
// that many levels.
TEST(SettingsText, DeepNestingIsRefused) {
  const std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
  const std::string deep_member = R"({"idioma":)" + deep + "}";
  EXPECT_FALSE(settings::parse(deep).has_value());
  EXPECT_FALSE(settings::parse(deep_member).has_value());
  EXPECT_FALSE(settings::parse_account(deep_member).has_value());
  EXPECT_FALSE(account_request_from_text(R"({"kind":"signIn","email":)" + deep + "}").has_value());
}

}  // namespace
}  // namespace zentar::desktop
