#pragma once
// Small file helpers for tests: a private temporary folder and whole-file reads.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace zentar::test_support {

// A fresh folder under the system's temporary folder, removed when it goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);
// The lines of a file another process writes whole (by renaming it into
// place), once it exists; none when it does not appear within `limit`.
std::vector<std::string> lines_once_written(const std::filesystem::path& path,
                                            std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace zentar::test_support
