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

namespace {

const fs::path kStandIn = fs::path(ZENTAR_SOURCE_DIR) / "tests/support/desktop-standins/chromium";

// The lines of a file the stand-in writes.
std::vector<std::string> recorded(const fs::path& file) { return zentar::test_support::lines_once_written(file); }

}  // namespace

TEST(FrameworkBrowser, OpensTheAddressInApplicationModeWithItsOwnProfile) {
  zentar::test_support::TempDir t;
  const fs::path seen = t.path() / "chromium" / "standin-args";
  const std::string address = "http://127.0.0.1:5/?window=main&code=ab12cd";

  EXPECT_FALSE(zf::open_app_window(address, t.path(), {kStandIn, zf::fixtures::env({})}));  // no display
  EXPECT_FALSE(zf::open_app_window(address, t.path(), {t.path() / "absent", zf::fixtures::env({{"DISPLAY", ":0"}})}));

  auto window = zf::open_app_window(address, t.path(), {kStandIn, zf::fixtures::env({{"DISPLAY", ":0"}})});
  ASSERT_TRUE(window);
  const auto lines = recorded(seen);
  // The code reaches the browser over its private pipe, never its arguments.
  EXPECT_EQ(lines, zf::chromium_arguments(zf::kBlankPage, t.path() / "chromium"));
  EXPECT_EQ(lines.at(0), "--app=about:blank");
  EXPECT_EQ(lines.at(1), "--user-data-dir=" + (t.path() / "chromium").string());
  for (const auto& arg : lines) EXPECT_EQ(arg.find("ab12cd"), std::string::npos) << arg;
  EXPECT_EQ(recorded(t.path() / "chromium" / "standin-navigated"), std::vector<std::string>{address});
  struct stat st{};
  ASSERT_EQ(::stat((t.path() / "chromium").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(window->running());
  window->close();
  EXPECT_FALSE(window->running());
}

TEST(FrameworkBrowser, ChromiumIsFoundOnThePathAndABrowserThatNeverAnswersIsGivenUp) {
  zentar::test_support::TempDir t;
  const fs::path bin = t.path() / "bin";
  fs::create_directory(bin);
  fs::create_symlink(kStandIn, bin / "chromium");
  const std::string address = "http://127.0.0.1:5/?window=main&code=ab";
  auto found = zf::open_app_window(
      address, t.path(), {.env = zf::fixtures::env({{"DISPLAY", ":0"}, {"PATH", "relative:" + bin.string()}})});
  ASSERT_TRUE(found);
  EXPECT_EQ(recorded(t.path() / "chromium" / "standin-navigated"), std::vector<std::string>{address});
  found->close();

  // A browser that starts but never speaks on the pipe: no window, no hang.
  const fs::path mute = t.path() / "mute" / "chromium";
  fs::create_directories(mute.parent_path());
  std::ofstream(mute) << "#!/bin/sh\nexec sleep 60\n";
  fs::permissions(mute, fs::perms::owner_all);
  EXPECT_FALSE(zf::open_app_window(address, t.path(),
                                   {mute, zf::fixtures::env({{"DISPLAY", ":0"}}), std::chrono::milliseconds(300)}));
}
