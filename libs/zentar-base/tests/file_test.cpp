#include "zentar/base/file.hpp"

#include <gtest/gtest.h>

#include "zentar/base/json.hpp"
#include "zentar/test_support/files.hpp"

namespace zentar::base {
namespace {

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

}  // namespace
}  // namespace zentar::base
