#include <gtest/gtest.h>

#include "env_fixture.hpp"
#include "zentar/test_support/files.hpp"

#include <fstream>
#include <map>
#include <sys/stat.h>
#include <thread>

#include "zentar/framework/browser.hpp"

namespace zf = zentar::framework;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(FrameworkBrowser, OpensTheAddressInApplicationModeWithItsOwnProfile) {
  zentar::test_support::TempDir t;
  const fs::path fake = t.path() / "fake-chromium";
  const fs::path seen = t.path() / "args.txt";
  {
    std::ofstream script(fake);
    script << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" << seen.string() << ".tmp'\nmv '"
           << seen.string() << ".tmp' '" << seen.string() << "'\nexec sleep 30\n";
  }
  fs::permissions(fake, fs::perms::owner_all);
  const std::string address = "http://127.0.0.1:5/?window=main&code=ab";

  EXPECT_FALSE(zf::open_app_window(address, t.path(), {fake, zf::fixtures::env({})}));  // no display
  EXPECT_FALSE(zf::open_app_window(address, t.path(), {t.path() / "absent", zf::fixtures::env({{"DISPLAY", ":0"}})}));

  auto window = zf::open_app_window(address, t.path(), {fake, zf::fixtures::env({{"DISPLAY", ":0"}})});
  ASSERT_TRUE(window);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!fs::exists(seen) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  std::ifstream in(seen);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  EXPECT_EQ(lines, zf::chromium_arguments(address, t.path() / "chromium"));
  EXPECT_EQ(lines.at(0), "--app=" + address);
  EXPECT_EQ(lines.at(1), "--user-data-dir=" + (t.path() / "chromium").string());
  struct stat st{};
  ASSERT_EQ(::stat((t.path() / "chromium").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(window->running());
  window->close();
  EXPECT_FALSE(window->running());
}
