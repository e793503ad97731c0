#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "zentar/base/process.hpp"
#include "zentar/test_support/files.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// After an update has replaced the program's file, a restart starts the new
// version (not the deleted old one), only once the command that asked for it
// has answered, and hands it no descriptor but 0-2.
TEST(FrameworkRestart, StartsTheInstalledVersionAfterTheAnswerWithNothingInherited) {
  zentar::test_support::TempDir t;
  const fs::path program = t.path() / "zentar";
  const fs::path update = t.path() / ".zentar.update";
  fs::copy_file(ZF_RESTART_PROBE, program);
  fs::copy_file(ZF_RESTART_TARGET, update);
  fs::permissions(program, fs::perms::owner_all);
  fs::permissions(update, fs::perms::owner_all);

  namespace process = zentar::base::process;
  auto child = process::Child::spawn({program.string(), {update.string()}, std::nullopt, std::nullopt, process::Output::Pipe});
  ASSERT_TRUE(child) << child.error();
  auto out = child->take_stdout();
  auto text = out.read_to_end(60s);
  ASSERT_TRUE(text) << text.error();
  auto status = child->wait_for(20s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(*text, "answered \"instalada\"\nnueva versión\nfds 0 1 2\n");
}
