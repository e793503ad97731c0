#include "zentar/test_support/signing.hpp"

#include <sodium.h>

#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

namespace zentar::test_support {

std::string base64(std::span<const std::uint8_t> bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

std::string base64(std::string_view bytes) {
  return base64(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Ed25519Keys Ed25519Keys::generate() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium");
  Ed25519Keys k;
  crypto_sign_keypair(k.pk.data(), k.sk.data());
  return k;
}

std::string Ed25519Keys::public_base64() const { return base64(std::span<const std::uint8_t>(pk)); }

std::array<std::uint8_t, 64> Ed25519Keys::sign(std::string_view text) const {
  std::array<std::uint8_t, 64> sig{};
  crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                       sk.data());
  return sig;
}

std::string signed_list(const std::string& datos, const Ed25519Keys& keys) {
  nlohmann::ordered_json j;
  j["datos"] = datos;
  j["firma"] = base64(std::span<const std::uint8_t>(keys.sign(datos)));
  return j.dump();
}

MinisignKeys MinisignKeys::generate() {
  MinisignKeys k;
  k.ed = Ed25519Keys::generate();
  randombytes_buf(k.key_id.data(), k.key_id.size());
  return k;
}

std::string MinisignKeys::public_file() const {
  std::vector<std::uint8_t> line{'E', 'd'};
  line.insert(line.end(), key_id.begin(), key_id.end());
  line.insert(line.end(), ed.pk.begin(), ed.pk.end());
  return "untrusted comment: minisign public key of the test\n" + base64(std::span<const std::uint8_t>(line)) + "\n";
}

std::string MinisignKeys::config_value() const { return base64(public_file()); }

std::string MinisignKeys::sign(std::string_view data, std::string_view trusted_comment) const {
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                     nullptr, 0);
  std::array<std::uint8_t, 64> sig{};
  crypto_sign_detached(sig.data(), nullptr, digest.data(), digest.size(), ed.sk.data());
  std::vector<std::uint8_t> line{'E', 'D'};
  line.insert(line.end(), key_id.begin(), key_id.end());
  line.insert(line.end(), sig.begin(), sig.end());
  std::string global_input(sig.begin(), sig.end());
  global_input += trusted_comment;
  const auto global = ed.sign(global_input);
  return "untrusted comment: signature from the test\n" + base64(std::span<const std::uint8_t>(line)) +
         "\ntrusted comment: " + std::string(trusted_comment) + "\n" + base64(std::span<const std::uint8_t>(global)) +
         "\n";
}

}  // namespace zentar::test_support
