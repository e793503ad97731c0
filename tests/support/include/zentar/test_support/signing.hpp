#pragma once
// Signatures made in the test with keys generated there: the signed component
// list (Ed25519 over the list text) and minisign signatures of update packages
// (Ed25519 over the BLAKE2b-512 of the file, with a trusted comment and the
// global signature over signature + comment).
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zentar::test_support {

std::string base64(std::span<const std::uint8_t> bytes);
std::string base64(std::string_view bytes);

struct Ed25519Keys {
  std::array<std::uint8_t, 32> pk{};
  std::array<std::uint8_t, 64> sk{};
  static Ed25519Keys generate();
  std::string public_base64() const;
  // Detached signature of `text`.
  std::array<std::uint8_t, 64> sign(std::string_view text) const;
};

// {"datos": <datos>, "firma": <base64 of the signature of datos>}
std::string signed_list(const std::string& datos, const Ed25519Keys& keys);

struct MinisignKeys {
  Ed25519Keys ed;
  std::array<std::uint8_t, 8> key_id{};
  static MinisignKeys generate();
  // The two-line public key file ("untrusted comment: …" and the key line).
  std::string public_file() const;
  // What the configuration holds: the public key file in base64.
  std::string config_value() const;
  // The four-line signature file of `data`.
  std::string sign(std::string_view data, std::string_view trusted_comment = "timestamp:0\tfile:zentar") const;
};

}  // namespace zentar::test_support
