#pragma once
// The pages' files, compressed at build time (one brotli stream each) and
// served from memory: nothing a page asks for is ever read from disk.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zentar::desktop::assets {

struct AssetEntry {
  std::string_view key;  // "/index.html", "/assets/…"
  std::span<const unsigned char> compressed;
};

class AssetTable {
 public:
  AssetTable() = default;
  // `entries` must outlive the table; the script hashes are CSP sources
  // ("'sha256-…'") of the pages' module script.
  AssetTable(std::span<const AssetEntry> entries, std::vector<std::string> script_hashes);

  // The decompressed file; none when the key is absent or does not decompress.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
  // The script hashes for every page; no key adds any of its own.
  std::vector<std::string> hashes(std::string_view key) const;
  bool contains(std::string_view key) const;
  std::vector<std::string> keys() const;
  std::size_t compressed_size(std::string_view key) const;

 private:
  std::map<std::string, std::span<const unsigned char>, std::less<>> entries_;
  std::vector<std::string> script_hashes_;
};

// The table built into the program from the pages (or a placeholder page).
const AssetTable& embedded();

// The pages' policy before the script hash is added. The pages talk to the
// core over the page bridge on their own origin, hence `connect-src 'self'`.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; font-src 'self'; "
    "connect-src 'self'";

// Request path to table key: one trailing "/" dropped, percent-decoded, empty
// meaning "index.html", one "/" in front.
std::string request_key(std::string_view path);

std::string content_type(std::string_view key);

// The policy sent with an HTML answer: the base policy with a script
// directive of 'self' and the recorded script hashes (no nonces).
std::string page_policy(const AssetTable& table, std::string_view key);

struct Served {
  std::string key;  // the entry actually served
  std::string content_type;
  std::vector<std::uint8_t> body;
  std::optional<std::string> content_security_policy;  // HTML only
};

// The key, then key + ".html", key + "/index.html", then "/index.html"; none
// when even the shell is missing (asset not found).
std::optional<Served> serve(const AssetTable& table, std::string_view request_path);

}  // namespace zentar::desktop::assets
