#include "zentar/desktop/folders.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "zentar/testing/files.hpp"

namespace zentar::desktop {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

TEST(Folders, FollowTheXdgBaseFolders) {
  const std::string uid = std::to_string(::getuid());
  const struct {
    std::map<std::string, std::string> env;
    Folders expected;
  } cases[] = {
      {{{"HOME", "/home/ana"}},
       {"/home/ana/.config/com.quenlar.app", "/home/ana/.local/share/com.quenlar.app", "/tmp/com.quenlar.app-" + uid}},
      {{{"HOME", "/home/ana"}, {"XDG_CONFIG_HOME", "/c"}, {"XDG_DATA_HOME", "/d"}, {"XDG_RUNTIME_DIR", "/run/user/1"}},
       {"/c/com.quenlar.app", "/d/com.quenlar.app", "/run/user/1/com.quenlar.app"}},
      {{{"HOME", "/home/ana"}, {"XDG_CONFIG_HOME", "rel"}, {"XDG_DATA_HOME", ""}, {"TMPDIR", "/var/tmp"}},
       {"/home/ana/.config/com.quenlar.app", "/home/ana/.local/share/com.quenlar.app",
        "/var/tmp/com.quenlar.app-" + uid}},
      {{}, {"", "", "/tmp/com.quenlar.app-" + uid}},
  };
  for (const auto& c : cases) {
    const auto f = xdg_folders(kIdentifier, [&](std::string_view name) -> std::optional<std::string> {
      auto it = c.env.find(std::string(name));
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    });
    EXPECT_EQ(f.config, c.expected.config);
    EXPECT_EQ(f.data, c.expected.data);
    EXPECT_EQ(f.runtime, c.expected.runtime);
  }
}

TEST(Folders, PrivateFolderIsCreatedClosedAndCheckedWhenFound) {
  testing::TempDir dir;
  ASSERT_TRUE(ensure_private_dir(dir.path() / "a" / "run"));
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "a" / "run").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(ensure_private_dir(dir.path() / "a" / "run"));

  fs::create_directory(dir.path() / "open");
  fs::permissions(dir.path() / "open", fs::perms(0755));
  EXPECT_FALSE(ensure_private_dir(dir.path() / "open"));
  fs::create_directory_symlink(dir.path() / "a" / "run", dir.path() / "link");
  EXPECT_FALSE(ensure_private_dir(dir.path() / "link"));
  write_file(dir.path() / "file", "");
  EXPECT_FALSE(ensure_private_dir(dir.path() / "file"));
}

class Migration : public ::testing::Test {
 protected:
  Folders folders() const { return {dir.path() / "com.quenlar.app", {}, {}}; }
  fs::path old() const { return dir.path() / "co.zentar.app"; }
  testing::TempDir dir;
};

TEST_F(Migration, CopiesTheOlderFilesOnceIntoANewFolder) {
  write_file(old() / "settings.json", "{}");
  write_file(old() / "diccionario.json", "[]");
  write_file(old() / "otro.json", "x");
  migrate_old_settings(folders());
  EXPECT_EQ(read_file(folders().config / "settings.json"), "{}");
  EXPECT_EQ(read_file(folders().config / "diccionario.json"), "[]");
  EXPECT_FALSE(fs::exists(folders().config / "plantillas.json"));
  EXPECT_FALSE(fs::exists(folders().config / "otro.json"));
  EXPECT_TRUE(fs::exists(old() / "settings.json"));

  write_file(old() / "plantillas.json", "[]");
  migrate_old_settings(folders());  // the folder exists now
  EXPECT_FALSE(fs::exists(folders().config / "plantillas.json"));
}

TEST_F(Migration, LeavesAnExistingOrMissingPlaceAlone) {
  fs::create_directories(folders().config);
  write_file(old() / "settings.json", "{}");
  migrate_old_settings(folders());
  EXPECT_TRUE(fs::is_empty(folders().config));

  fs::remove_all(folders().config);
  fs::remove_all(old());
  write_file(old(), "a file, not a folder");
  migrate_old_settings(folders());
  EXPECT_FALSE(fs::exists(folders().config));
  migrate_old_settings(Folders{});
}

}  // namespace
}  // namespace zentar::desktop
