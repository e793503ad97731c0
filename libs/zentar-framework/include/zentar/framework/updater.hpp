#pragma once
// The self-update plumbing: ask the update endpoint, download the package,
// check its minisign signature against the configured key, replace the
// running executable atomically, restart.
//
// Update endpoint (GET, the configured address with "{{target}}", "{{arch}}"
// and "{{current_version}}" filled in; percent-encoded braces are accepted):
//   204, or 200 with {"version": null}: no update is offered;
//   200 with {"version": "1.2.3", "notes": "…" (optional), "url": "https://…",
//             "signature": "<base64 of the minisign signature file>"}.
//   Any other status is an error. A version not newer than the running one is
//   treated as none offered.
// Package: the new executable itself, one file, at most `max_package` bytes.
// Signature: a minisign signature file (prehashed, "ED"): Ed25519 over the
// BLAKE2b-512 of the package, a trusted comment, and the global signature
// over signature + trusted comment; both must verify with the configured key,
// whose key id must match.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zentar::framework {
class App;
}

namespace zentar::framework::updater {

struct Config {
  std::vector<std::string> endpoints;  // tried in order until one answers
  std::string pubkey;                  // base64 of the two-line minisign public key file
  std::string current_version;
  std::string target = "linux";
  std::string arch = "x86_64";
  std::uint64_t max_package = 512ull * 1024 * 1024;
  std::chrono::milliseconds check_timeout{20000};
  // The file replaced by an install; empty: the running executable.
  std::filesystem::path install_target;
};

struct Update {
  std::string version;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;  // base64 of the signature file
};

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// `config_value`: base64 of "untrusted comment: …\n<base64 of "Ed" + id + key>\n".
std::expected<PublicKey, std::string> parse_public_key(std::string_view config_value);
// `signature_file`: the four lines of a minisign signature.
std::expected<void, std::string> verify(std::span<const std::uint8_t> data, std::string_view signature_file,
                                        const PublicKey& key);

// Fills the three placeholders, plain or percent-encoded.
std::string fill_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch,
                          std::string_view version);
// Dotted numeric versions with an optional "-pre" part (lower than without);
// <0, 0, >0 as for strcmp; none when either is not such a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// Called for every received piece: its length, and the announced total.
using OnChunk = std::function<void(std::size_t, std::optional<std::uint64_t>)>;

class Updater {
 public:
  // Fails when there is no endpoint, an endpoint is not an allowed address, or
  // the public key does not read.
  static std::expected<Updater, std::string> build(Config config);

  std::expected<std::optional<Update>, std::string> check() const;
  // The whole package, verified.
  std::expected<std::vector<std::uint8_t>, std::string> download(const Update& update, const OnChunk& on_chunk) const;
  // Verifies again, then writes the package beside the target and renames it
  // over the target (mode 0755).
  std::expected<void, std::string> install(const Update& update, std::span<const std::uint8_t> package) const;

  const Config& config() const { return config_; }

 private:
  Updater(Config config, PublicKey key) : config_(std::move(config)), key_(key) {}
  Config config_;
  PublicKey key_;
};

// Releases what would make the new copy exit as a second launch (the single
// instance lock), then restarts the application.
void restart(App& app, const std::function<void()>& release_single_instance);

}  // namespace zentar::framework::updater
