#pragma once
// Media files made at test time with ffmpeg, sox and espeak-ng in a fresh
// temporary folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fixtures {

inline std::filesystem::path temp_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "archivo-XXXXXX").string();
  const char* made = ::mkdtemp(tmpl.data());
  if (made == nullptr) ADD_FAILURE() << "mkdtemp failed";
  return made == nullptr ? std::filesystem::path{} : std::filesystem::path(made);
}

// Runs a shell command whose arguments the tests wrote themselves.
inline bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

inline std::string output(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

inline std::vector<unsigned char> read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_bytes(const std::filesystem::path& p, const std::vector<unsigned char>& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::string q(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// ffmpeg -y -v error <args> <out>
inline std::filesystem::path ffmpeg(const std::filesystem::path& out, const std::string& args) {
  EXPECT_TRUE(run("ffmpeg -nostdin -y -v error " + args + " " + q(out))) << args;
  return out;
}

}  // namespace fixtures
