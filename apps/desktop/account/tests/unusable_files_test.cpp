// The account's files when something else stands where they belong: a FIFO
// (never written), a huge sparse file or a link; and a linked accounts folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "zentar/desktop/account/profile.hpp"
#include "zentar/desktop/account/session.hpp"
#include "zentar/desktop/account/settings.hpp"
#include "zentar/test_support/files.hpp"

namespace zentar::desktop {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;
using text::user::UserEntry;

enum class Kind { Fifo, Huge, Link };

// Puts `kind` at `file`; a link points at a usable file elsewhere, whose
// bytes must never be read through it nor replaced.
void make(Kind kind, const fs::path& file, const fs::path& elsewhere) {
  // Parent folders are created first, so the account folder exists even when only the odd file is
  // placed in it.
  fs::create_directories(file.parent_path());
  switch (kind) {
    case Kind::Fifo:
      // With no writer, a blocking open for reading of this FIFO would wait forever, so the test
      // finishes only if loading does not block on it.
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
      break;
    case Kind::Huge:
      write_file(file, "[");
      // 1 << 30 makes a sparse file of 1,073,741,824 bytes that starts with "[". Reading it whole
      // would mean a gigabyte of zero bytes after the bracket.
      ASSERT_EQ(::truncate(file.c_str(), off_t{1} << 30), 0);
      break;
    case Kind::Link:
      write_file(elsewhere, "{}");
      // The link targets a valid "{}" file, so any read through it would succeed; the checks below
      // confirm the target stays untouched.
      fs::create_symlink(elsewhere, file);
      break;
  }
}

class UnusableFiles : public ::testing::Test {
 protected:
  // Signs in at construction so that account() has a folder to return.
  UnusableFiles() {
    session = std::make_shared<MemorySession>();
    app.session = session;
    app.folders.config = dir.path() / "config";
    session->sign_in("ana@example.com", "t");
  }
  fs::path account() const { return *profile::account_dir(app); }

  test_support::TempDir dir;
  std::shared_ptr<MemorySession> session;
  App app;
};

// Four files times three kinds gives twelve runs. Config is removed at the start of each run so no
// run sees another's leftovers.
TEST_F(UnusableFiles, ReadAsUnusableThenKeptAsideAndReplaced) {
  struct File {
    const char* name;
    bool in_account;
    std::function<bool(const App&)> reads_default;   // loading gives the defaults
    std::function<bool(const App&)> save;             // a save over it succeeds
  };
  const File files[] = {
      {"settings.json", false, [](const App& a) { return Settings::load_computer(a) == Settings{}; },
       [](const App& a) { return Settings::update(a, [](Settings& s) { s.onboarded = true; }).has_value(); }},
      {"preferencias.json", true, [](const App& a) { return !Settings::load(a).onboarded; },
       [](const App& a) { return Settings::update(a, [](Settings& s) { s.onboarded = true; }).has_value(); }},
      {"diccionario.json", true, [](const App& a) { return profile::load(a).empty(); },
       [](const App& a) { return profile::save(a, std::vector<UserEntry>{{"", "hola"}}).has_value(); }},
      {"plantillas.json", true, [](const App& a) { return profile::load_templates(a).empty(); },
       [](const App& a) { return profile::save_templates(a, {}).has_value(); }},
  };
  for (const auto& f : files) {
    for (const Kind kind : {Kind::Fifo, Kind::Huge, Kind::Link}) {
      SCOPED_TRACE(std::string(f.name) + " kind " + std::to_string(static_cast<int>(kind)));
      fs::remove_all(app.folders.config);
      // settings.json lives directly in config, and the other three files in the account's folder.
      const fs::path folder = f.in_account ? account() : app.folders.config;
      const fs::path file = folder / f.name;
      const fs::path elsewhere = dir.path() / "elsewhere.json";
      make(kind, file, elsewhere);
      EXPECT_TRUE(f.reads_default(app));
      ASSERT_TRUE(f.save(app));
      // The new file is a regular file; what stood there is kept aside.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
      EXPECT_TRUE(fs::exists(fs::symlink_status(fs::path(file) += ".danado")));
      if (kind == Kind::Link) {
        EXPECT_EQ(read_file(elsewhere), "{}");
      }
    }
  }
}

// sesion.json in the odd form reads as signed out. Signing in writes a real file, and a new
// FileSession reads the new token back from disk.
TEST_F(UnusableFiles, TheSessionFileReadsAsSignedOutAndIsReplacedOnSignIn) {
  for (const Kind kind : {Kind::Fifo, Kind::Huge, Kind::Link}) {
    SCOPED_TRACE(static_cast<int>(kind));
    fs::remove_all(app.folders.config);
    const fs::path elsewhere = dir.path() / "elsewhere.json";
    make(kind, app.folders.config / "sesion.json", elsewhere);
    FileSession stored(app.folders.config);
    EXPECT_FALSE(stored.email());
    ASSERT_TRUE(stored.sign_in("eva@example.co", "t-2"));
    EXPECT_EQ(FileSession(app.folders.config).token(), "t-2");
    if (kind == Kind::Link) {
      EXPECT_EQ(read_file(elsewhere), "{}");
    }
  }
}

TEST_F(UnusableFiles, ALinkedAccountsFolderIsNeitherReadNorWritten) {
  const fs::path elsewhere = dir.path() / "elsewhere";
  // The account's folder name comes from account_key, so the outside copy mirrors the real layout.
  const fs::path key = profile::account_key("ana@example.com");
  write_file(elsewhere / key / "diccionario.json", R"([{"spoken": "a", "written": "b"}])");
  write_file(elsewhere / key / "preferencias.json", R"({"specialty": "derecho", "onboarded": true})");
  struct Case {
    const char* what;
    fs::path link;  // made a link to `elsewhere` (or to its account folder)
    fs::path target;
  };
  const Case cases[] = {
      {"cuentas", app.folders.config / "cuentas", elsewhere},
      {"the account folder", account(), elsewhere / key},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(app.folders.config);
    fs::create_directories(c.link.parent_path());
    // The two cases link either the whole cuentas folder or just this account's folder to the copy
    // outside.
    fs::create_directory_symlink(c.target, c.link);

    // The outside copy holds a dictionary and onboarded true, yet loading shows nothing from it,
    // and every save reports its own error.
    EXPECT_TRUE(profile::load(app).empty());
    EXPECT_FALSE(Settings::load(app).onboarded);
    EXPECT_EQ(profile::save(app, std::vector<UserEntry>{{"", "x"}}).error(), "No se pudo guardar el diccionario.");
    EXPECT_EQ(profile::save_templates(app, {}).error(), "No se pudieron guardar las plantillas.");
    EXPECT_EQ(Settings::update(app, [](Settings& s) { s.onboarded = true; }).error(),
              "No se pudo guardar la configuración.");
    profile::adopt_older_files(app);
    // Nothing of the account went through the link.
    EXPECT_EQ(read_file(elsewhere / key / "diccionario.json"), R"([{"spoken": "a", "written": "b"}])");
    EXPECT_FALSE(fs::exists(elsewhere / key / "plantillas.json"));
    // Only the two files written above remain, so adopt_older_files also wrote nothing through the
    // link.
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere / key), {}), 2);
  }
}

TEST_F(UnusableFiles, TheApplicationsFoldersAreCreatedPrivate) {
  ASSERT_TRUE(profile::save(app, std::vector<UserEntry>{{"", "hola"}}));
  ASSERT_TRUE(Settings::update(app, [](Settings&) {}));
  // lstat reads each path itself, so a link there would not pass for a 0700 folder.
  for (const auto& p : {app.folders.config, app.folders.config / "cuentas", account()}) {
    struct stat st{};
    ASSERT_EQ(::lstat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
}

}  // namespace
}  // namespace zentar::desktop
