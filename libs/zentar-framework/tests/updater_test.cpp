#include "zentar/framework/updater.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include "zentar/test_support/files.hpp"
#include "zentar/test_support/signing.hpp"

namespace zentar::framework::updater {
namespace {

std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Minisign, VerifiesOnlyTheSignedPackageWithItsKey) {
  const auto keys = test_support::MinisignKeys::generate();
  const auto key = parse_public_key(keys.config_value());
  ASSERT_TRUE(key) << key.error();
  const std::string package = "el ejecutable nuevo";
  const std::string sig = keys.sign(package);
  EXPECT_TRUE(verify(bytes(package), sig, *key));
  EXPECT_EQ(verify(bytes(package + "x"), sig, *key).error(), "signature does not verify");

  // A changed trusted comment breaks the global signature.
  std::string comment = sig;
  comment.replace(comment.find("timestamp:0"), 11, "timestamp:9");
  EXPECT_EQ(verify(bytes(package), comment, *key).error(), "global signature does not verify");

  // Another key, even one with the same id, does not verify.
  auto other = test_support::MinisignKeys::generate();
  EXPECT_EQ(verify(bytes(package), other.sign(package), *key).error(), "signature made with another key");
  other.key_id = keys.key_id;
  EXPECT_EQ(verify(bytes(package), other.sign(package), *key).error(), "signature does not verify");

  // A legacy signature without the BLAKE2b pre-hash is refused.
  std::string legacy = sig;
  const auto line_start = legacy.find('\n') + 1;
  const auto line_end = legacy.find('\n', line_start);
  std::vector<std::uint8_t> raw(74);
  std::size_t len = 0;
  ASSERT_EQ(sodium_base642bin(raw.data(), raw.size(), legacy.data() + line_start, line_end - line_start, nullptr, &len,
                              nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  raw[1] = 'd';
  legacy.replace(line_start, line_end - line_start, test_support::base64(std::span<const std::uint8_t>(raw)));
  EXPECT_FALSE(verify(bytes(package), legacy, *key));

  EXPECT_FALSE(parse_public_key("no es base64"));
  EXPECT_FALSE(parse_public_key(test_support::base64(std::string("untrusted comment: x\nAAAA\n"))));
  EXPECT_FALSE(verify(bytes(package), "basura", *key));
}

TEST(Endpoint, FillsPlainAndPercentEncodedPlaceholders) {
  EXPECT_EQ(fill_endpoint("https://a/v1/updates/{{target}}/{{arch}}/{{current_version}}", "linux", "x86_64", "0.1.2"),
            "https://a/v1/updates/linux/x86_64/0.1.2");
  EXPECT_EQ(fill_endpoint("https://a/v1/updates/%7B%7Btarget%7D%7D/%7b%7barch%7d%7d/%7B%7Bcurrent_version%7D%7D",
                          "linux", "x86_64", "0.1.2"),
            "https://a/v1/updates/linux/x86_64/0.1.2");
}

TEST(Versions, Order) {
  struct Case {
    const char *a, *b;
    int want;
  } cases[] = {{"1.2.0", "0.1.2", 1}, {"0.1.2", "0.1.2", 0},  {"0.1.10", "0.1.9", 1},
               {"1.0.0-beta", "1.0.0", -1}, {"1.0.0+abc", "1.0.0", 0}, {"1.0", "1.0.0", 0}};
  for (const auto& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.want) << c.a << " " << c.b;
  EXPECT_FALSE(compare_versions("uno", "1.0.0"));
  EXPECT_FALSE(compare_versions("1..0", "1.0.0"));
}

TEST(Install, ReplacesTheTargetAtomicallyOnlyWithAVerifiedPackage) {
  test_support::TempDir tmp;
  const auto keys = test_support::MinisignKeys::generate();
  const std::filesystem::path target = tmp.path() / "quenlar";
  test_support::write_file(target, "viejo");
  Config c;
  c.endpoints = {"http://127.0.0.1:1/v1/updates/{{target}}/{{arch}}/{{current_version}}"};
  c.pubkey = keys.config_value();
  c.current_version = "0.1.2";
  c.install_target = target;
  c.max_package = 64;
  auto u = Updater::build(c);
  ASSERT_TRUE(u) << u.error();
  const std::string package = "nuevo";
  Update good{"1.0.0", std::nullopt, "http://127.0.0.1:1/p", test_support::base64(keys.sign(package))};
  Update bad = good;
  bad.signature = test_support::base64(keys.sign("otro"));
  EXPECT_FALSE(u->install(bad, bytes(package)));
  EXPECT_EQ(test_support::read_file(target), "viejo");
  const std::string big(65, 'x');
  Update big_update{"1.0.0", std::nullopt, "http://127.0.0.1:1/p", test_support::base64(keys.sign(big))};
  EXPECT_EQ(u->install(big_update, bytes(big)).error(), "update package too large");
  ASSERT_TRUE(u->install(good, bytes(package)));
  EXPECT_EQ(test_support::read_file(target), "nuevo");
  EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::all, std::filesystem::perms(0755));
  // Nothing left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), std::filesystem::directory_iterator()), 1);

  Config remote = c;
  remote.endpoints = {"http://ejemplo.com/updates"};
  EXPECT_FALSE(Updater::build(remote));
  Config nokey = c;
  nokey.pubkey = "";
  EXPECT_FALSE(Updater::build(nokey));
}

}  // namespace
}  // namespace zentar::framework::updater
