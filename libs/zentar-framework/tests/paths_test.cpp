#include <gtest/gtest.h>

#include "env_fixture.hpp"
#include "zentar/test_support/files.hpp"

#include <map>
#include <sys/stat.h>

#include "zentar/framework/paths.hpp"

namespace zf = zentar::framework;
namespace fs = std::filesystem;

TEST(FrameworkPaths, XdgFoldersNamedByIdentifier) {
  zentar::test_support::TempDir t;
  zf::Paths xdg("com.quenlar.app", zf::fixtures::env({{"HOME", "/home/u"},
                                        {"XDG_CONFIG_HOME", "/x/config"},
                                        {"XDG_DATA_HOME", "/x/data"},
                                        {"XDG_RUNTIME_DIR", t.path().string()}}));
  EXPECT_EQ(*xdg.config_dir(), "/x/config/com.quenlar.app");
  EXPECT_EQ(*xdg.local_data_dir(), "/x/data/com.quenlar.app");
  EXPECT_EQ(*xdg.runtime_dir(), t.path() / "com.quenlar.app");

  // Unset, empty or relative XDG values fall back to the home folder.
  zf::Paths home("com.quenlar.app", zf::fixtures::env({{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "rel"}, {"XDG_DATA_HOME", ""}}));
  EXPECT_EQ(*home.config_dir(), "/home/u/.config/com.quenlar.app");
  EXPECT_EQ(*home.local_data_dir(), "/home/u/.local/share/com.quenlar.app");
  EXPECT_FALSE(zf::Paths("../x", zf::fixtures::env({{"HOME", "/h"}})).config_dir());
}

TEST(FrameworkPaths, RuntimeFallbackIsAPrivateFolderOfOurOwn) {
  zentar::test_support::TempDir t;
  zf::Paths p("com.quenlar.app", zf::fixtures::env({{"HOME", "/home/u"}, {"TMPDIR", t.path().string()}}));
  auto dir = p.runtime_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(dir->parent_path(), t.path());
  struct stat st{};
  ASSERT_EQ(::stat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(p.runtime_dir());  // existing and private: accepted again

  ::chmod(dir->c_str(), 0755);
  EXPECT_FALSE(p.runtime_dir());
  fs::remove(*dir);
  fs::create_directory_symlink(t.path(), *dir);
  EXPECT_FALSE(p.runtime_dir());
}
