#include <gtest/gtest.h>

#include "zentar/framework/updater.hpp"
#include "zentar/test_support/files.hpp"
#include "zentar/test_support/product_server.hpp"
#include "zentar/test_support/signing.hpp"

namespace zentar::framework::updater {
namespace {

TEST(UpdaterServer, RefusesAPackageOverTheCapBeforeReadingIt) {
  test_support::TempDir tmp;
  test_support::ProductServer server;
  const auto keys = test_support::MinisignKeys::generate();
  const std::string package(4096, 'p');
  test_support::write_file(tmp.path() / "p", package);
  server.serve_file("/p", tmp.path() / "p");
  Config c;
  c.endpoints = {server.base() + "updates/{{target}}/{{arch}}/{{current_version}}"};
  c.pubkey = keys.config_value();
  c.current_version = "0.1.2";
  c.max_package = 1024;
  auto u = Updater::build(c);
  ASSERT_TRUE(u);
  const Update update{"1.0.0", std::nullopt, server.url("/p"), test_support::base64(keys.sign(package))};
  std::size_t chunks = 0;
  auto r = u->download(update, [&](std::size_t, std::optional<std::uint64_t>) { ++chunks; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "update package too large");
  EXPECT_EQ(chunks, 0u);

  c.max_package = 1 << 20;
  u = Updater::build(c);
  std::uint64_t got = 0;
  std::optional<std::uint64_t> announced;
  r = u->download(update, [&](std::size_t n, std::optional<std::uint64_t> total) {
    got += n;
    announced = total;
  });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(got, package.size());
  EXPECT_EQ(announced, package.size());
}

}  // namespace
}  // namespace zentar::framework::updater
