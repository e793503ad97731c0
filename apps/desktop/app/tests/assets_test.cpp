/*
 * Tests the asset table that serves compressed page files. It checks how a request path becomes a
 * table key, the fallback to the shell page for anything unknown or undecodable, exact
 * decompression, content types, and the page policy sent only with the shell. A fixture builds a
 * small table from brotli-packed strings. The last test compares the table built into the program
 * with the page files on disk.
 */
#include "zentar/desktop/app/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <deque>

#include "zentar/test_support/files.hpp"

namespace zentar::desktop::assets {
namespace {

namespace fs = std::filesystem;

// Compresses with brotli at quality 5 and a 22-bit window into a buffer sized from the encoder's
// bound, then shrinks the buffer to the bytes actually written.
std::vector<unsigned char> pack(std::string_view data) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(data.size()) + 64);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, data.size(),
                                    reinterpret_cast<const uint8_t*>(data.data()), &size, out.data()));
  out.resize(size);
  return out;
}

std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// A small page set: the shell, a script, a nested page, a folder page, a
// value that is not a brotli stream.
class Pages : public ::testing::Test {
 protected:
  Pages() {
    add("/index.html", "<!doctype html><p>shell</p>");
    add("/assets/app.js", std::string(20000, 'j'));
    add("/ayuda.html", "<p>ayuda</p>");
    add("/guia/index.html", "<p>guia</p>");
    add("/assets/font.woff2", "wOF2");
    add("/a b.css", "css");
    // Four raw bytes that are not a brotli stream, so the table cannot decompress "/roto.js".
    broken = {1, 2, 3, 4};
    entries.push_back({"/roto.js", broken});
    // The single hash given here is what the table later returns for "/index.html" and puts into
    // the shell's script-src.
    table = AssetTable(entries, {"'sha256-abc='"});
  }
  void add(std::string_view key, const std::string& data) {
    packed.push_back(pack(data));
    entries.push_back({key, packed.back()});
  }
  // A deque, because push_back leaves earlier elements in place, so an entry that refers to an
  // earlier packed buffer stays valid as more pages are added.
  std::deque<std::vector<unsigned char>> packed;
  std::vector<unsigned char> broken;
  std::vector<AssetEntry> entries;
  AssetTable table;
};

TEST_F(Pages, TurnsRequestsIntoKeysWithFallbacks) {
  const struct {
    const char* request;
    const char* served;
  } cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/assets/app.js", "/assets/app.js"},
      {"/assets/app.js/", "/assets/app.js"},
      {"/ayuda", "/ayuda.html"},
      {"/guia", "/guia/index.html"},
      {"/guia/", "/guia/index.html"},
      {"/a%20b.css", "/a b.css"},
      {"/assets%2Fapp.js", "/assets/app.js"},  // still only a key of the table
      {"/no-such-page", "/index.html"},
      {"/roto.js", "/index.html"},  // does not decompress: absent
      {"/../../etc/passwd", "/index.html"},
      {"/assets/../../../../etc/passwd", "/index.html"},
      {"/..%2F..%2Fetc%2Fpasswd", "/index.html"},
      {"/%2e%2e/%2e%2e/etc/hosts", "/index.html"},
      {"//etc/passwd", "/index.html"},
      {"/etc/passwd", "/index.html"},
      {"/proc/self/environ", "/index.html"},
      {"/index.html%00.js", "/index.html"},
      {"/%zz", "/index.html"},
      {"/%", "/index.html"},
  };
  // Every request must get an answer whose body equals the decompressed entry for the key served.
  // Traversal attempts, escapes that decode to such paths, bad escapes and an encoded NUL all land
  // on "/index.html" because they name no key.
  for (const auto& c : cases) {
    auto s = serve(table, c.request);
    ASSERT_TRUE(s) << c.request;
    EXPECT_EQ(s->key, c.served) << c.request;
    EXPECT_EQ(s->body, *table.get(c.served)) << c.request;
  }
  // request_key only maps a path to a key: "/" becomes the shell, escapes are decoded, and
  // "//etc/passwd" is left as it is, so the fallback happens later in serve.
  EXPECT_EQ(request_key("/"), "/index.html");
  EXPECT_EQ(request_key("//etc/passwd"), "//etc/passwd");
  EXPECT_EQ(request_key("/a%2Fb"), "/a/b");
}

TEST_F(Pages, DecompressesExactlyAndNeverFromDisk) {
  EXPECT_EQ(text(*table.get("/assets/app.js")), std::string(20000, 'j'));
  // Lookups need the exact key with its leading slash, and a broken stream reads as absent just
  // like a missing key.
  EXPECT_FALSE(table.get("/roto.js"));
  EXPECT_FALSE(table.get("/nothing"));
  EXPECT_FALSE(table.get("index.html"));

  // A real file beside the working folder is never what a request gets.
  test_support::TempDir dir;
  test_support::write_file(dir.path() / "secreto.txt", "secreto");
  const auto where = dir.path() / "secreto.txt";
  // An absolute filesystem path to a real file is only another unknown key, so the shell page is
  // served.
  auto s = serve(table, where.string());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->key, "/index.html");

  // subspan(1) drops the first entry, "/index.html". An unknown request then has nothing to fall
  // back on and gets no answer, while known pages are still found.
  AssetTable without_shell(std::span<const AssetEntry>(entries).subspan(1), {});
  EXPECT_FALSE(serve(without_shell, "/missing"));
  EXPECT_EQ(serve(without_shell, "/ayuda")->key, "/ayuda.html");
}

TEST_F(Pages, AnswersWithContentTypesAndThePagePolicy) {
  const struct {
    const char* key;
    const char* type;
  } cases[] = {
      {"/index.html", "text/html; charset=utf-8"},  {"/assets/app.js", "text/javascript; charset=utf-8"},
      {"/x.css", "text/css; charset=utf-8"},        {"/f.woff2", "font/woff2"},
      {"/f.woff", "font/woff"},                      {"/i.svg", "image/svg+xml"},
      {"/README", "application/octet-stream"},       {"/X.HTML", "text/html; charset=utf-8"},
  };
  // The type follows the extension whatever its case, and a name without a known extension gets
  // application/octet-stream.
  for (const auto& c : cases) EXPECT_EQ(content_type(c.key), c.type) << c.key;

  auto shell = serve(table, "/");
  ASSERT_TRUE(shell->content_security_policy);
  EXPECT_EQ(*shell->content_security_policy,
            "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; font-src 'self'; "
            "connect-src 'self'; script-src 'self' 'sha256-abc='");
  // Assets other than the shell carry no policy.
  EXPECT_FALSE(serve(table, "/assets/app.js")->content_security_policy);
  EXPECT_EQ(table.hashes("/index.html"), std::vector<std::string>{"'sha256-abc='"});
}

// The table built into the program holds exactly the page files, byte for
// byte, and the hash of each script.
TEST(EmbeddedPages, MatchTheBuiltFilesOneByOne) {
  // ZENTAR_SOURCE_DIR comes from the build. The built interface is used when its index.html
  // exists, and the placeholder folder otherwise.
  const fs::path source = ZENTAR_SOURCE_DIR;
  fs::path root = source / "apps/desktop/ui/dist";
  if (!fs::is_regular_file(root / "index.html")) root = source / "apps/desktop/assets-placeholder";
  std::vector<std::string> keys;
  std::vector<std::string> hashes;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    // A key is the path below root with forward slashes and a leading slash, for example
    // "/assets/app.js".
    const std::string key = "/" + fs::relative(e.path(), root).generic_string();
    keys.push_back(key);
    const std::string data = test_support::read_file(e.path());
    auto got = embedded().get(key);
    ASSERT_TRUE(got) << key;
    EXPECT_TRUE(text(*got) == data) << key;
    if (e.path().extension() == ".js") {
      unsigned char digest[crypto_hash_sha256_BYTES];
      crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
      char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
      sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
      hashes.push_back(std::string("'sha256-") + b64 + "'");
      // 53 characters: the 32-byte digest takes 44 in padded base64, plus 8 for the "'sha256-"
      // prefix and 1 for the closing quote.
      EXPECT_EQ(hashes.back().size(), 53u);
    }
  }
  std::sort(keys.begin(), keys.end());
  // keys() must list keys in sorted order to equal this sorted list. Hashes are sorted on both
  // sides, so their order does not matter.
  EXPECT_EQ(embedded().keys(), keys);
  auto table_hashes = embedded().hashes("/index.html");
  std::sort(table_hashes.begin(), table_hashes.end());
  std::sort(hashes.begin(), hashes.end());
  EXPECT_EQ(table_hashes, hashes);
  auto shell = serve(embedded(), "/");
  ASSERT_TRUE(shell);
  EXPECT_EQ(shell->key, "/index.html");
  if (root.filename() == "assets-placeholder") {
    EXPECT_NE(text(shell->body).find("Zentar está en marcha."), std::string::npos);
  }
}

}  // namespace
}  // namespace zentar::desktop::assets
