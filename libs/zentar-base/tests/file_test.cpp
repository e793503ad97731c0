#include "zentar/base/file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "file_internal.hpp"

#include "zentar/base/json.hpp"
#include "zentar/test_support/files.hpp"

namespace zentar::base {
namespace {

TEST(SmallFileRead, OnlyARegularFileWithinTheCapIsRead) {
  test_support::TempDir dir;
  const auto& d = dir.path();
  test_support::write_file(d / "plain.json", "{\"a\": 1}");
  test_support::write_file(d / "empty.json", "");
  test_support::write_file(d / "cap.json", std::string(64, 'x'));
  test_support::write_file(d / "over.json", std::string(65, 'x'));
  std::filesystem::create_symlink(d / "plain.json", d / "link.json");
  std::filesystem::create_symlink(d / "nowhere.json", d / "dangling.json");
  ASSERT_EQ(::mkfifo((d / "fifo.json").c_str(), 0600), 0);
  std::filesystem::create_directory(d / "folder.json");
  // A sparse file costs no disk, yet a plain read would fill the memory.
  {
    test_support::write_file(d / "sparse.json", "");
    ASSERT_EQ(::truncate((d / "sparse.json").c_str(), off_t{1} << 30), 0);
  }

  struct Case {
    const char* name;
    std::size_t cap;
    std::optional<std::string> content;  // none: a failure of `kind`
    ReadFailure kind = ReadFailure::Unusable;
  };
  const Case cases[] = {
      {"plain.json", kMaxSmallFile, "{\"a\": 1}"},
      {"empty.json", kMaxSmallFile, ""},
      {"cap.json", 64, std::string(64, 'x')},
      {"over.json", 64, std::nullopt},
      {"missing.json", kMaxSmallFile, std::nullopt, ReadFailure::Missing},
      {"plain.json/inside", kMaxSmallFile, std::nullopt, ReadFailure::Missing},
      {"link.json", kMaxSmallFile, std::nullopt},
      {"dangling.json", kMaxSmallFile, std::nullopt},
      {"fifo.json", kMaxSmallFile, std::nullopt},  // never waits for a writer
      {"folder.json", kMaxSmallFile, std::nullopt},
      {"sparse.json", kMaxSmallFile, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = read_small_file(d / c.name, c.cap);
    if (c.content) {
      ASSERT_TRUE(got.has_value()) << got.error().reason;
      EXPECT_EQ(*got, *c.content);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().kind, c.kind) << got.error().reason;
    }
  }
  // The default cap is the small files' cap.
  EXPECT_FALSE(read_small_file(d / "sparse.json").has_value());
}

TEST(AtomicWrite, CreatesParentsReplacesAndReportsFailure) {
  test_support::TempDir dir;
  const auto file = dir.path() / "a" / "b" / "settings.json";
  ASSERT_TRUE(json::write_json_file(file, json::Json{{"x", 1}}).has_value());
  EXPECT_EQ(test_support::read_file(file), "{\n  \"x\": 1\n}\n");
  ASSERT_TRUE(write_file_atomic(file, "second").has_value());
  EXPECT_EQ(test_support::read_file(file), "second");
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);
  // A parent that is a file cannot hold the target: an error, never success.
  const auto blocked = dir.path() / "plain" / "x.json";
  test_support::write_file(dir.path() / "plain", "not a folder");
  EXPECT_FALSE(write_file_atomic(blocked, "x").has_value());
}

TEST(AtomicWrite, FailedRenameLeavesNoTemporaryFile) {
  test_support::TempDir dir;
  // A folder that is not empty cannot be replaced by a file.
  const auto target = dir.path() / "taken";
  test_support::write_file(target / "inside", "x");
  const auto written = write_file_atomic(target, "content");
  ASSERT_FALSE(written.has_value());
  EXPECT_NE(written.error().find("cannot replace"), std::string::npos) << written.error();
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

std::ptrdiff_t open_descriptors() {
  return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {});
}

// Flushes seen by the write, and the one kind to fail.
struct Flush {
  bool folder;
  std::string target;  // the target's content when the flush came
};
std::vector<Flush> flushes;
std::filesystem::path watched;
enum class Fail { None, File, Folder } failing = Fail::None;

int watching_fsync(int fd) {
  struct stat st {};
  ::fstat(fd, &st);
  const bool folder = S_ISDIR(st.st_mode);
  flushes.push_back({folder, std::filesystem::exists(watched) ? test_support::read_file(watched) : ""});
  if ((failing == Fail::File && !folder) || (failing == Fail::Folder && folder)) {
    errno = EIO;
    return -1;
  }
  return ::fsync(fd);
}

struct WatchedFlushes : ::testing::Test {
  WatchedFlushes() {
    flushes.clear();
    failing = Fail::None;
    detail::fsync_call = watching_fsync;
  }
  ~WatchedFlushes() override { detail::fsync_call = ::fsync; }
  test_support::TempDir dir;
};

TEST_F(WatchedFlushes, TheFileThenItsFolderAfterTheRename) {
  watched = dir.path() / "settings.json";
  test_support::write_file(watched, "old");
  ASSERT_TRUE(write_file_atomic(watched, "new").has_value());
  ASSERT_EQ(flushes.size(), 2u);
  EXPECT_FALSE(flushes[0].folder);
  EXPECT_EQ(flushes[0].target, "old");  // before the rename
  EXPECT_TRUE(flushes[1].folder);
  EXPECT_EQ(flushes[1].target, "new");  // after it
}

TEST_F(WatchedFlushes, FailuresCloseEveryDescriptorAndLeaveNoTemporaryFile) {
  watched = dir.path() / "settings.json";
  const auto before = open_descriptors();
  failing = Fail::File;
  const auto file = write_file_atomic(watched, "x");
  ASSERT_FALSE(file.has_value());
  EXPECT_NE(file.error().find("cannot flush"), std::string::npos) << file.error();
  EXPECT_FALSE(std::filesystem::exists(watched));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 0);
  EXPECT_EQ(open_descriptors(), before);

  failing = Fail::Folder;
  const auto folder = write_file_atomic(watched, "y");
  ASSERT_FALSE(folder.has_value());
  EXPECT_NE(folder.error().find("cannot sync"), std::string::npos) << folder.error();
  EXPECT_EQ(test_support::read_file(watched), "y");  // already in place, but not known to be durable
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
}  // namespace zentar::base
