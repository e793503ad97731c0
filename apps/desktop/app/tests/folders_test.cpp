/*
 * Tests how the application's folders are derived from the framework's path lookup, and how
 * settings move from the older folder into the new config folder. The first test gives
 * framework::Paths a fixed environment and checks the three folders and the runtime folder's
 * permissions. The Migration fixture places the older folder beside the new one in a temporary
 * directory, calls migrate_old_settings, and checks which files are copied and when nothing is
 * copied.
 */
#include "zentar/desktop/app/folders.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "zentar/test_support/files.hpp"

namespace zentar::desktop {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

TEST(Folders, ComeFromTheFrameworksPaths) {
  test_support::TempDir dir;
  const std::map<std::string, std::string> env{{"HOME", (dir.path() / "home").string()},
                                               {"XDG_DATA_HOME", (dir.path() / "data").string()},
                                               {"XDG_RUNTIME_DIR", dir.path().string()}};
  // Names missing from the map return nullopt. XDG_CONFIG_HOME is left out on purpose, so config
  // is expected under HOME/.config.
  const framework::Paths paths(std::string(kIdentifier), [&](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
  const Folders f = folders_from(paths);
  EXPECT_EQ(f.config, dir.path() / "home" / ".config" / "com.quenlar.app");
  EXPECT_EQ(f.data, dir.path() / "data" / "com.quenlar.app");
  EXPECT_EQ(f.runtime, dir.path() / "com.quenlar.app");
  struct stat st {};
  // stat must succeed, so folders_from is expected to have created the runtime folder. Masking
  // with 0777 keeps only the permission bits, which must be owner-only.
  ASSERT_EQ(::stat(f.runtime.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

class Migration : public ::testing::Test {
 protected:
  // Only config is set; these tests look at no other folder.
  Folders folders() const { return {dir.path() / "com.quenlar.app", {}, {}}; }
  fs::path old() const { return dir.path() / "co.zentar.app"; }
  test_support::TempDir dir;
};

TEST_F(Migration, CopiesTheOlderFilesOnceIntoANewFolder) {
  write_file(old() / "settings.json", "{}");
  write_file(old() / "diccionario.json", "[]");
  write_file(old() / "otro.json", "x");
  migrate_old_settings(folders());
  EXPECT_EQ(read_file(folders().config / "settings.json"), "{}");
  EXPECT_EQ(read_file(folders().config / "diccionario.json"), "[]");
  EXPECT_FALSE(fs::exists(folders().config / "plantillas.json"));
  // otro.json is not one of the migrated names, so it is not copied.
  EXPECT_FALSE(fs::exists(folders().config / "otro.json"));
  // Copying leaves the older file in place.
  EXPECT_TRUE(fs::exists(old() / "settings.json"));

  write_file(old() / "plantillas.json", "[]");
  // The config folder exists after the first run, so the newly written plantillas.json must not be
  // copied.
  migrate_old_settings(folders());  // the folder exists now
  EXPECT_FALSE(fs::exists(folders().config / "plantillas.json"));
}

TEST_F(Migration, LeavesAnExistingOrMissingPlaceAlone) {
  fs::create_directories(folders().config);
  write_file(old() / "settings.json", "{}");
  migrate_old_settings(folders());
  // An existing config folder, even an empty one, blocks the copy.
  EXPECT_TRUE(fs::is_empty(folders().config));

  fs::remove_all(folders().config);
  fs::remove_all(old());
  // The older path is now a plain file, so nothing is copied and config must not be created.
  write_file(old(), "a file, not a folder");
  migrate_old_settings(folders());
  EXPECT_FALSE(fs::exists(folders().config));
  // Every path is empty; the call is only expected to return without failing the test.
  migrate_old_settings(Folders{});
}

}  // namespace
}  // namespace zentar::desktop
