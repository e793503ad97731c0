// The session log: the exact line, and the file kept to its last 200 lines.
#include "zentar/core/registro.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "zentar/framework/app.hpp"
#include "zentar/test_support/files.hpp"

namespace zentar::core::registro {
namespace {

using namespace std::chrono_literals;

using zentar::test_support::read_file;
using zentar::test_support::TempDir;
using zentar::test_support::write_file;

TEST(RegistroLine, ExactFormat) {
  Session s;
  s.blocks = 412;
  s.voiced_blocks = 380;
  s.peak = 0.23104f;
  s.event("cambió el foco");
  s.event("cambió el foco");
  s.event("sin voz");
  s.timings = {{"grabación", 4102}, {"nube", 890}, {"nube", 5}};
  s.detail = "foco en otra ventana";
  EXPECT_EQ(s.line(0, s.started + 5234ms + 900us),
            "dictado: 5234 ms, bloques de audio 412, con voz 380, nivel máximo 0.2310, palabras pendientes máx 0, "
            "caracteres escritos 0, eventos: cambió el foco, sin voz, grabación 4102 ms, nube 890 ms, nube 5 ms "
            "(foco en otra ventana)");

  Session bare;
  EXPECT_EQ(bare.line(17, bare.started),
            "dictado: 0 ms, bloques de audio 0, con voz 0, nivel máximo 0.0000, palabras pendientes máx 0, "
            "caracteres escritos 17");
  bare.timings = {{"corrector", 14}};
  EXPECT_EQ(bare.line(1, bare.started + 1ms).substr(bare.line(1, bare.started + 1ms).rfind(',')), ", corrector 14 ms");
}

TEST(RegistroFile, KeepsTheLast200Lines) {
  const TempDir tmp;
  const auto dir = tmp.path() / "config" / "zentar";  // created on the first write
  for (int i = 1; i <= 201; ++i) append_line(dir, "línea " + std::to_string(i), 1700000000 + i);
  const std::string text = read_file(dir / FILE_NAME);
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 200u);
  EXPECT_EQ(lines.front(), "1700000002 línea 2");
  EXPECT_EQ(lines.back(), "1700000201 línea 201");
  EXPECT_EQ(text.back(), '\n');
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
}

TEST(RegistroFile, CarriageReturnsDroppedAndBadFilesReplaced) {
  const TempDir tmp;
  const auto file = tmp.path() / FILE_NAME;
  write_file(file, "1 uno\r\n2 dos");
  append_line(tmp.path(), "tres", 3);
  EXPECT_EQ(read_file(file), "1 uno\n2 dos\n3 tres\n");

  write_file(file, "1 uno\n\xff\xfe roto\n");
  append_line(tmp.path(), "nueva", 4);
  EXPECT_EQ(read_file(file), "4 nueva\n");
}

TEST(RegistroFile, UnusableFilesStartAfreshWithoutHanging) {
  struct Case {
    const char* what;
    void (*make)(const std::filesystem::path&);
  };
  const Case cases[] = {
      {"a FIFO", [](const std::filesystem::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }},
      {"a sparse file over the cap",
       [](const std::filesystem::path& f) {
         write_file(f, "1 uno\n");
         ASSERT_EQ(::truncate(f.c_str(), off_t{1} << 30), 0);
       }},
      {"a link to another file",
       [](const std::filesystem::path& f) {
         write_file(f.parent_path() / "otro.txt", "1 ajeno\n");
         std::filesystem::create_symlink(f.parent_path() / "otro.txt", f);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir tmp;
    const auto file = tmp.path() / FILE_NAME;
    c.make(file);
    append_line(tmp.path(), "nueva", 4);
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file)));
    EXPECT_EQ(read_file(file), "4 nueva\n");
  }
}

TEST(RegistroFile, NeverWrittenThroughALinkedFolder) {
  const TempDir tmp;
  const auto elsewhere = tmp.path() / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  std::filesystem::create_directory_symlink(elsewhere, tmp.path() / "config");
  append_line(tmp.path() / "config", "línea", 1);
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

TEST(RegistroFinish, WritesIntoTheApplicationsConfigurationFolder) {
  const TempDir tmp;
  ASSERT_EQ(::setenv("XDG_CONFIG_HOME", tmp.path().c_str(), 1), 0);
  const framework::App app{framework::AppConfig{"com.example.registro", "Prueba", "1.0.0", {}}};
  Session s;
  s.event("sin voz");
  Session::finish(std::move(s), app, 12);
  const std::string text = read_file(tmp.path() / "com.example.registro" / FILE_NAME);
  const auto space = text.find(' ');
  ASSERT_NE(space, std::string::npos);
  EXPECT_GT(std::stoll(text.substr(0, space)), 1'600'000'000);
  EXPECT_TRUE(text.substr(space).starts_with(" dictado: ")) << text;
  EXPECT_TRUE(text.ends_with(", caracteres escritos 12, eventos: sin voz\n")) << text;
  ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace zentar::core::registro
