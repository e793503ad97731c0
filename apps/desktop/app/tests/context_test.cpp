/*
 * Tests the application context: its fixed identity, window, icon, updater, security and
 * permission values. It also checks that making the context sets the version the server client
 * sends, that versions parse, and that code runs on a thread with a large stack.
 */
#include "zentar/desktop/app/context.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include "zentar/desktop/account/servidor.hpp"

namespace zentar::desktop {
namespace {

TEST(AppContext, HoldsTheApplicationsFixedValues) {
  const AppContext c = build_context(assets::embedded());
  EXPECT_EQ(c.identity.product_name, "Quenlar");
  EXPECT_EQ(c.identity.identifier, "com.quenlar.app");
  EXPECT_EQ(c.identity.semver, (SemVer{0, 1, 2, ""}));
  const auto config = c.app_config();
  EXPECT_EQ(config.identifier, "com.quenlar.app");
  EXPECT_EQ(config.version, "0.1.2");
  ASSERT_EQ(config.windows.size(), 1u);
  EXPECT_EQ(config.windows[0].label, "main");
  EXPECT_EQ(config.windows[0].title, "Quenlar");
  EXPECT_FALSE(config.windows[0].visible);
  EXPECT_FALSE(config.windows[0].focused);
  EXPECT_EQ(config.windows[0].inner_size, (framework::LogicalSize{1100, 720}));
  EXPECT_EQ(config.windows[0].min_inner_size, (framework::LogicalSize{900, 600}));
  // 4096 bytes is 32 by 32 pixels of four RGBA bytes. Index (row*32+column)*4+3 is a pixel's
  // alpha, so row 16, column 4 gives byte 2067.
  EXPECT_EQ(c.icon.rgba.size(), 4096u);
  EXPECT_EQ(c.icon.rgba[3], 0);                            // a transparent corner
  EXPECT_EQ(c.icon.rgba[(16 * 32 + 4) * 4 + 3], 255);      // inside the bubble
  EXPECT_EQ(c.icon.rgba[(13 * 32 + 15) * 4 + 0], 255);     // a white bar of the wave
  const auto updater = c.updater.to_json();
  const std::string endpoint = updater["updater"]["endpoints"][0];
  EXPECT_TRUE(endpoint.ends_with("/v1/updates/{{target}}/{{arch}}/{{current_version}}")) << endpoint;
  EXPECT_EQ(updater["updater"]["windows"]["installMode"], "passive");
  EXPECT_EQ(c.security.content_security_policy.find("ipc:"), std::string::npos);
  // Under the built permission table the main window may open a file dialog.
  EXPECT_TRUE(check(c.permissions, "main", "plugin:dialog|open"));
  ASSERT_EQ(c.assets, &assets::embedded());
}

// In a child process: the version the server client sends is process-wide.
TEST(AppContextDeathTest, MakingItSetsTheVersionTheServerClientSends) {
  // The threadsafe style re-runs the test binary for the child, so the version set inside it never
  // reaches other tests in this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const AppContext c = make_context();
        std::exit(servidor::APP_VERSION.get() == "0.1.2" && c.identity.version == "0.1.2" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(AppContext, ParsesSemanticVersions) {
  // Build metadata after "+" is dropped and the prerelease part kept. Leading zeros, missing or
  // empty parts, an empty prerelease and a fourth number are all rejected.
  EXPECT_EQ(parse_semver("10.0.1-beta.2+build"), (SemVer{10, 0, 1, "beta.2"}));
  for (const char* bad : {"", "1", "1.2", "1.2.x", "01.2.3", "1.2.3-", "1..3", "-1.2.3", "1.2.3.4"}) {
    EXPECT_FALSE(parse_semver(bad)) << bad;
  }
}

TEST(AppContext, IsBuiltOnAThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  // The stack size is read from inside the thread that the helper runs the lambda on. 8 MiB is
  // 8388608 bytes.
  ASSERT_TRUE(run_with_big_stack([&] {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  }));
  EXPECT_GE(stack, 8u * 1024 * 1024);
}

}  // namespace
}  // namespace zentar::desktop
