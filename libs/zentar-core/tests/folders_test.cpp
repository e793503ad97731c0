// The application's own folders: created private, refused when they are links
// or someone else's.
#include "zentar/core/folders.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "zentar/test_support/files.hpp"

namespace zentar::core::folders {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

mode_t mode_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(PrivateFolders, CreatedOrNarrowedTo0700) {
  const TempDir tmp;
  const fs::path root = tmp.path() / "config" / "app";
  ASSERT_TRUE(make_private(root, fs::path("cuentas") / "abc"));
  for (const auto& p : {root, root / "cuentas", root / "cuentas" / "abc"}) EXPECT_EQ(mode_of(p), 0700u) << p;

  // A folder an older version left 0755 stays in use, narrowed.
  ASSERT_EQ(::chmod((root / "cuentas").c_str(), 0755), 0);
  ASSERT_TRUE(make_private(root, "cuentas"));
  EXPECT_EQ(mode_of(root / "cuentas"), 0700u);
}

TEST(PrivateFolders, LinksFilesAndBadNamesAreRefused) {
  const TempDir tmp;
  const fs::path elsewhere = tmp.path() / "elsewhere";
  fs::create_directory(elsewhere);
  struct Case {
    const char* what;
    fs::path root;
    fs::path below;
  };
  const fs::path linked_root = tmp.path() / "linked";
  fs::create_directory_symlink(elsewhere, linked_root);
  const fs::path app = tmp.path() / "app";
  ASSERT_TRUE(make_private(app));
  fs::create_directory_symlink(elsewhere, app / "cuentas");
  test_support::write_file(app / "archivo", "x");
  const Case cases[] = {
      {"the folder itself is a link", linked_root, {}},
      {"a level below is a link", app, fs::path("cuentas") / "abc"},
      {"a level is a file", app, "archivo"},
      {"a level climbs out", app, fs::path("..") / "x"},
      {"an absolute path below", app, elsewhere},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(make_private(c.root, c.below));
  }
  // Nothing was created through the link.
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST(PrivateFolders, AFolderOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder away needs root";
  const TempDir tmp;
  const fs::path root = tmp.path() / "app";
  ASSERT_TRUE(make_private(root));
  fs::create_directory(root / "cuentas");
  ASSERT_EQ(::chown((root / "cuentas").c_str(), 12345, 12345), 0);
  EXPECT_FALSE(make_private(root, "cuentas"));
  EXPECT_FALSE(make_private(root / "cuentas"));
}

}  // namespace
}  // namespace zentar::core::folders
