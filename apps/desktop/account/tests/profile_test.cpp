/*
 * Checks the per-account profile files: the folder each account gets, how strictly the dictionary
 * and template lists are read, how saves are written, and how the first account takes over files
 * from before accounts existed. The fixture points the config folder at a temp folder and uses an
 * in-memory session. Signing in or out therefore changes account_dir, and every load and save
 * follows it. Loads give an empty list on any problem. Saves return an error message when nobody
 * is signed in or the file cannot be written.
 */
#include "zentar/desktop/account/profile.hpp"

#include <gtest/gtest.h>

#include "zentar/desktop/account/settings.hpp"
#include "zentar/test_support/files.hpp"

namespace zentar::desktop {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;
using text::templates::Template;
using text::user::UserEntry;

class ProfileFiles : public ::testing::Test {
 protected:
  ProfileFiles() {
    session = std::make_shared<MemorySession>();
    app.session = session;
    app.folders.config = dir.path() / "config";
  }
  // Dereferences without a check, so it is only called after a sign-in.
  fs::path account() const { return *profile::account_dir(app); }

  test_support::TempDir dir;
  std::shared_ptr<MemorySession> session;
  App app;
};

// The key is always 16 lowercase hex characters, even for an empty string. Surrounding whitespace,
// including a no-break space, and letter case do not change it, while a different address gives a
// different key.
TEST(AccountKey, NamesOneFolderPerAccount) {
  EXPECT_EQ(profile::account_key("ana@example.com"), "2f8e1a10eeacd8bd");
  for (const char* same : {"  Ana@Example.COM\t", "\u00A0ana@example.com\n", "ANA@EXAMPLE.COM"}) {
    EXPECT_EQ(profile::account_key(same), "2f8e1a10eeacd8bd") << same;
  }
  EXPECT_NE(profile::account_key("ana@example.co"), "2f8e1a10eeacd8bd");
  for (const char* e : {"", "x", "ÑANDÚ@correo.co", "b@c.d"}) {
    const auto k = profile::account_key(e);
    EXPECT_EQ(k.size(), 16u);
    EXPECT_EQ(k.find_first_not_of("0123456789abcdef"), std::string::npos) << k;
  }
}

TEST_F(ProfileFiles, NobodySignedInReadsEmptyAndCannotSave) {
  // With nobody signed in there is no account folder, so a dictionary in the config folder itself
  // is not read either.
  EXPECT_FALSE(profile::account_dir(app));
  write_file(app.folders.config / "diccionario.json", R"([{"spoken": "a", "written": "b"}])");
  EXPECT_TRUE(profile::load(app).empty());
  EXPECT_TRUE(profile::load_templates(app).empty());
  const std::vector<UserEntry> entries{{"", "hola"}};
  EXPECT_EQ(profile::save(app, entries).error(), "Entre con su cuenta para guardar.");
  EXPECT_EQ(profile::save_templates(app, {}).error(), "Entre con su cuenta para guardar.");
}

TEST_F(ProfileFiles, ReadsTheDictionaryStrictly) {
  session->sign_in("ana@example.com", "t");
  // An account's files live in config/cuentas/ under its account key.
  EXPECT_EQ(account(), app.folders.config / "cuentas" / "2f8e1a10eeacd8bd");
  const struct {
    const char* text;
    std::vector<UserEntry> expected;
  } cases[] = {
      {R"([{"spoken": "ele ce", "written": "LCR"}, {"written": "Ibuprofeno"}])", {{"ele ce", "LCR"}, {"", "Ibuprofeno"}}},
      {"[{\"written\": \"X\", \"other\": 3}]\n\n", {{"", "X"}}},
      {R"([{"spoken": "a"}, {"written": "X"}])", {}},
      {R"([{"written": "X", "written": "Y"}])", {}},
      {R"([{"written": null}])", {}},
      {R"([{"written": "X"}, 3])", {}},
      {R"({"written": "X"})", {}},
      {"\xEF\xBB\xBF[]", {}},
      {"[{\"written\": \"\xC3(\"}]", {}},
      {R"([{"written": "X"}] [])", {}},
  };
  for (const auto& c : cases) {
    write_file(account() / "diccionario.json", c.text);
    EXPECT_EQ(profile::load(app), c.expected) << c.text;
  }
  write_file(account() / "plantillas.json", R"([{"name": "Alta", "text": "Paciente estable."}, {"name": "B"}])");
  // One template without text rejects the whole template list as well.
  EXPECT_TRUE(profile::load_templates(app).empty());
  write_file(account() / "plantillas.json", R"([{"name": "Alta", "text": "Paciente estable."}])");
  EXPECT_EQ(profile::load_templates(app), (std::vector<Template>{{"Alta", "Paciente estable."}}));
}

TEST_F(ProfileFiles, SavesTheCleanedListInTheFileForm) {
  session->sign_in("ana@example.com", "t");
  // Whitespace-padded copies of one entry go through normalize, and save returns and writes
  // exactly normalize's result.
  const std::vector<UserEntry> given{{"  ele ce ", " LCR "}, {"ele ce", "LCR"}};
  auto saved = profile::save(app, given);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, text::user::normalize(given));
  EXPECT_EQ(profile::load(app), *saved);
  EXPECT_EQ(read_file(account() / "diccionario.json"), profile::file_text(std::span<const UserEntry>(*saved)));
  ASSERT_TRUE(profile::save_templates(app, std::vector<Template>{{"Alta", "Texto"}}));
  // Templates are written with two-space indentation, and an empty list is written as [].
  EXPECT_EQ(read_file(account() / "plantillas.json"),
            "[\n  {\n    \"name\": \"Alta\",\n    \"text\": \"Texto\"\n  }\n]");
  ASSERT_TRUE(profile::save_templates(app, {}));
  EXPECT_EQ(read_file(account() / "plantillas.json"), "[]");
}

TEST_F(ProfileFiles, AnUnusableDictionaryIsKeptAndAFailedSaveIsReported) {
  session->sign_in("ana@example.com", "t");
  write_file(account() / "diccionario.json", R"([{"spoken": "a", "written": "b"}, {"spoken": "c"}])");
  // A dictionary that fails to read is renamed with a .danado suffix before the new one is
  // written. The next save finds a readable file, so no numbered copy appears.
  ASSERT_TRUE(profile::save(app, std::vector<UserEntry>{{"", "nuevo"}}));
  EXPECT_EQ(read_file(account() / "diccionario.json.danado"), R"([{"spoken": "a", "written": "b"}, {"spoken": "c"}])");
  ASSERT_TRUE(profile::save(app, std::vector<UserEntry>{{"", "otro"}}));
  EXPECT_FALSE(fs::exists(account() / "diccionario.json.1.danado"));

  fs::remove_all(account());
  // A regular file takes the account folder's place, so nothing can be created inside it; both
  // saves return their messages and write returns false.
  write_file(account(), "a file where the folder should be");
  EXPECT_EQ(profile::save(app, std::vector<UserEntry>{{"", "x"}}).error(), "No se pudo guardar el diccionario.");
  EXPECT_EQ(profile::save_templates(app, {}).error(), "No se pudieron guardar las plantillas.");
  EXPECT_FALSE(profile::write(app, "x.json", "{}"));
}

TEST_F(ProfileFiles, TheFirstAccountTakesOverTheOlderFiles) {
  const std::string dictionary = R"([{"written": "Ibuprofeno"}])";
  const std::string templates = R"([{"name": "A", "text": "B"}])";
  write_file(app.folders.config / "diccionario.json", dictionary);
  write_file(app.folders.config / "plantillas.json", templates);
  write_file(app.folders.config / "settings.json", R"({"specialty": "derecho", "onboarded": true})");

  // Only the first account to sign in moves the dictionary and templates into its folder and
  // copies the settings as preferencias.json, keeping onboarded.
  session->sign_in("ana@example.com", "t");
  profile::adopt_older_files(app);
  EXPECT_EQ(read_file(account() / "diccionario.json"), dictionary);
  EXPECT_EQ(read_file(account() / "plantillas.json"), templates);
  EXPECT_FALSE(fs::exists(app.folders.config / "diccionario.json"));
  // Copied with two-space indentation and the original key order.
  EXPECT_EQ(read_file(account() / "preferencias.json"), "{\n  \"specialty\": \"derecho\",\n  \"onboarded\": true\n}");

  // Signing in again changes nothing, even when older files turn up.
  write_file(app.folders.config / "diccionario.json", "[]");
  // Removed so that a second takeover would show by the file coming back.
  fs::remove(account() / "plantillas.json");
  profile::adopt_older_files(app);
  EXPECT_FALSE(fs::exists(account() / "plantillas.json"));

  // A second account: not first, so it goes through onboarding and takes nothing.
  session->sign_in("luis@example.com", "t");
  profile::adopt_older_files(app);
  // A later account gets the specialty but onboarded false, and the older dictionary stays where
  // it was.
  EXPECT_EQ(read_file(account() / "preferencias.json"), "{\n  \"specialty\": \"derecho\",\n  \"onboarded\": false\n}");
  EXPECT_FALSE(fs::exists(account() / "diccionario.json"));
  EXPECT_TRUE(fs::exists(app.folders.config / "diccionario.json"));
}

TEST_F(ProfileFiles, AStrayFileInTheAccountsFolderMeansNotFirst) {
  write_file(app.folders.config / "settings.json", R"({"onboarded": true})");
  write_file(app.folders.config / "diccionario.json", "[]");
  // Any entry in the accounts folder, even one that is not a folder, means the signing-in account
  // is not the first.
  write_file(app.folders.config / "cuentas" / "nota.txt", "");
  session->sign_in("ana@example.com", "t");
  profile::adopt_older_files(app);
  EXPECT_TRUE(fs::is_directory(account()));
  EXPECT_FALSE(Settings::load(app).onboarded);
  EXPECT_TRUE(fs::exists(app.folders.config / "diccionario.json"));
}

TEST_F(ProfileFiles, AFirstAccountWhoseNamesAreTakenLeavesTheOlderFiles) {
  write_file(app.folders.config / "diccionario.json", "[]");
  // An older path that is not a regular file is left in place, while the other older files still
  // move.
  fs::create_directories(app.folders.config / "plantillas.json");  // not a regular file
  session->sign_in("ana@example.com", "t");
  profile::adopt_older_files(app);
  EXPECT_TRUE(fs::exists(account() / "diccionario.json"));
  EXPECT_FALSE(fs::exists(account() / "plantillas.json"));
  EXPECT_TRUE(fs::is_directory(app.folders.config / "plantillas.json"));
}

}  // namespace
}  // namespace zentar::desktop
