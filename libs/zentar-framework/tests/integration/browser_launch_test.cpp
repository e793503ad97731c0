#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "../env_fixture.hpp"
#include "zentar/framework/bridge.hpp"
#include "zentar/framework/browser.hpp"
#include "zentar/framework/sim.hpp"
#include "zentar/test_support/files.hpp"

namespace zf = zentar::framework;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The window's browser, given only a blank page on its command line, is sent
// the first address privately, and that address signs the window in.
TEST(FrameworkBrowserLaunch, TheAddressSentToTheBrowserSignsTheWindowIn) {
  zentar::test_support::TempDir t;
  zf::App app{zf::AppConfig{"com.example.test", "Prueba", "1.0.0", {}}, std::make_shared<zf::sim::Desktop>()};
  zf::BridgeOptions options;
  options.assets = [](std::string_view key) -> std::optional<std::string> {
    if (key == "/index.html") return "<!doctype html><div id=root></div>";
    return std::nullopt;
  };
  auto bridge = zf::Bridge::start(app, options);
  ASSERT_TRUE(bridge) << bridge.error();
  const std::string address = (*bridge)->address("main");
  const std::string code = address.substr(address.find("code=") + 5);
  ASSERT_FALSE(code.empty());

  const fs::path bin = t.path() / "bin";
  fs::create_directory(bin);
  fs::create_symlink(fs::path(ZENTAR_SOURCE_DIR) / "tests/support/desktop-standins/chromium", bin / "chromium");
  auto window =
      zf::open_app_window(address, t.path(), {.env = zf::fixtures::env({{"DISPLAY", ":9"}, {"PATH", bin.string()}})});
  ASSERT_TRUE(window);

  using zentar::test_support::lines_once_written;
  for (const auto& arg : lines_once_written(t.path() / "chromium" / "standin-args"))
    EXPECT_EQ(arg.find(code), std::string::npos) << arg;
  const auto sent = lines_once_written(t.path() / "chromium" / "standin-navigated");
  ASSERT_EQ(sent.size(), 1u);

  // Following the address as the browser would: the code for the cookie, the
  // cookie for the page.
  httplib::Client c("127.0.0.1", (*bridge)->port());
  c.set_read_timeout(10, 0);
  const std::string origin = (*bridge)->origin();
  ASSERT_TRUE(sent[0].starts_with(origin));
  auto exchanged = c.Get(sent[0].substr(origin.size()));
  ASSERT_TRUE(exchanged);
  EXPECT_EQ(exchanged->status, 303);
  const std::string cookie = exchanged->get_header_value("Set-Cookie");
  auto page = c.Get(exchanged->get_header_value("Location"), {{"Cookie", cookie.substr(0, cookie.find(';'))}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body, "<!doctype html><div id=root></div>");
  window->close();
  (*bridge)->stop();
}
