#pragma once
// Small file helpers for tests: a private temporary folder and whole-file reads.
#include <filesystem>
#include <string>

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

}  // namespace zentar::test_support
