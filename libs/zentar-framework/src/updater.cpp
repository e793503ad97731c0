#include "zentar/framework/updater.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "zentar/base/base64.hpp"
#include "zentar/base/json.hpp"
#include "zentar/framework/app.hpp"
#include "zentar/http/client.hpp"
#include "zentar/http/stream.hpp"

namespace zentar::framework::updater {
namespace {

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
}

std::string errno_text(int e) { return std::strerror(e); }

}  // namespace

std::expected<PublicKey, std::string> parse_public_key(std::string_view config_value) {
  const auto file = base::base64_decode(config_value);
  if (!file) return std::unexpected("update public key is not base64");
  const std::string text(file->begin(), file->end());
  const auto ls = lines(text);
  if (ls.size() < 2 || !ls[0].starts_with("untrusted comment:")) return std::unexpected("update public key is not a minisign key");
  const auto raw = base::base64_decode(ls[1]);
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
    return std::unexpected("update public key is not a minisign key");
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

std::expected<void, std::string> verify(std::span<const std::uint8_t> data, std::string_view signature_file,
                                        const PublicKey& key) {
  if (sodium_init() < 0) return std::unexpected("cannot start libsodium");
  const auto ls = lines(signature_file);
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (ls.size() < 4 || !ls[0].starts_with("untrusted comment:") || !ls[2].starts_with(kTrusted))
    return std::unexpected("signature is not a minisign signature");
  const auto sig = base::base64_decode(ls[1]);
  // Only prehashed signatures: the package is hashed once with BLAKE2b-512.
  if (!sig || sig->size() != 74 || (*sig)[0] != 'E' || (*sig)[1] != 'D')
    return std::unexpected("signature is not a prehashed minisign signature");
  if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0)
    return std::unexpected("signature made with another key");
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, digest.size());
  crypto_generichash_update(&state, data.data(), data.size());
  crypto_generichash_final(&state, digest.data(), digest.size());
  if (crypto_sign_verify_detached(sig->data() + 10, digest.data(), digest.size(), key.key.data()) != 0)
    return std::unexpected("signature does not verify");
  const auto global = base::base64_decode(ls[3]);
  if (!global || global->size() != 64) return std::unexpected("global signature does not verify");
  const std::string_view comment = ls[2].substr(kTrusted.size());
  std::vector<std::uint8_t> signed_part(sig->begin() + 10, sig->end());
  signed_part.insert(signed_part.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), signed_part.data(), signed_part.size(), key.key.data()) != 0)
    return std::unexpected("global signature does not verify");
  return {};
}

std::string fill_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch,
                          std::string_view version) {
  std::string s(endpoint);
  // Percent-encoded braces as a URL parser leaves them, in either case.
  for (const char* open : {"%7B%7B", "%7b%7b", "%7B%7b", "%7b%7B"})
    for (const char* close : {"%7D%7D", "%7d%7d", "%7D%7d", "%7d%7D"}) {
      replace_all(s, std::string(open) + "target" + close, target);
      replace_all(s, std::string(open) + "arch" + close, arch);
      replace_all(s, std::string(open) + "current_version" + close, version);
    }
  replace_all(s, "{{target}}", target);
  replace_all(s, "{{arch}}", arch);
  replace_all(s, "{{current_version}}", version);
  return s;
}

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto split = [](std::string_view v) -> std::optional<std::pair<std::vector<std::uint64_t>, std::string_view>> {
    if (auto plus = v.find('+'); plus != std::string_view::npos) v = v.substr(0, plus);
    std::string_view pre;
    if (auto dash = v.find('-'); dash != std::string_view::npos) {
      pre = v.substr(dash + 1);
      if (pre.empty()) return std::nullopt;
      v = v.substr(0, dash);
    }
    std::vector<std::uint64_t> parts;
    while (true) {
      const auto dot = v.find('.');
      const auto piece = v.substr(0, dot);
      std::uint64_t n = 0;
      auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
      if (piece.empty() || ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
      parts.push_back(n);
      if (dot == std::string_view::npos) break;
      v.remove_prefix(dot + 1);
    }
    return std::pair{parts, pre};
  };
  const auto x = split(a), y = split(b);
  if (!x || !y) return std::nullopt;
  const std::size_t n = std::max(x->first.size(), y->first.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t p = i < x->first.size() ? x->first[i] : 0, q = i < y->first.size() ? y->first[i] : 0;
    if (p != q) return p < q ? -1 : 1;
  }
  if (x->second == y->second) return 0;
  if (x->second.empty()) return 1;
  if (y->second.empty()) return -1;
  return x->second < y->second ? -1 : 1;
}

std::expected<Updater, std::string> Updater::build(Config config) {
  if (config.endpoints.empty()) return std::unexpected("no update endpoint");
  for (const auto& e : config.endpoints)
    if (!http::is_allowed_url(e)) return std::unexpected("update endpoint not allowed: " + e);
  auto key = parse_public_key(config.pubkey);
  if (!key) return std::unexpected(key.error());
  return Updater(std::move(config), *key);
}

std::expected<std::optional<Update>, std::string> Updater::check() const {
  std::string last = "no update endpoint";
  for (const auto& endpoint : config_.endpoints) {
    http::Request request;
    request.url = fill_endpoint(endpoint, config_.target, config_.arch, config_.current_version);
    request.timeout = config_.check_timeout;
    auto reply = http::send(request);
    if (!reply) {
      last = reply.error();
      continue;
    }
    if (reply->status == 204) return std::nullopt;
    if (reply->status != 200 || !reply->complete) {
      last = "update server answered " + std::to_string(reply->status);
      continue;
    }
    auto json = base::json::parse_strict(reply->body);
    if (!json || !json->is_object()) return std::unexpected("update reply is not a JSON object");
    const auto& j = *json;
    if (!j.contains("version") || j["version"].is_null()) return std::nullopt;
    Update u;
    try {
      u.version = j.at("version").get<std::string>();
      if (j.contains("notes") && !j["notes"].is_null()) u.notes = j["notes"].get<std::string>();
      u.url = j.at("url").get<std::string>();
      u.signature = j.at("signature").get<std::string>();
    } catch (const std::exception&) {
      return std::unexpected("update reply lacks version, url or signature");
    }
    const auto order = compare_versions(u.version, config_.current_version);
    if (!order) return std::unexpected("update version is not a version: " + u.version);
    if (*order <= 0) return std::nullopt;
    if (!http::is_allowed_url(u.url)) return std::unexpected("update address not allowed");
    return u;
  }
  return std::unexpected(last);
}

std::expected<std::vector<std::uint8_t>, std::string> Updater::download(const Update& update,
                                                                        const OnChunk& on_chunk) const {
  std::vector<std::uint8_t> package;
  std::optional<std::uint64_t> total;
  http::StreamRequest request;
  request.url = update.url;
  request.max_body = config_.max_package;
  auto end = http::stream_get(
      request,
      [&](const http::StreamHead& head) -> std::expected<void, std::string> {
        if (head.status < 200 || head.status > 299) return std::unexpected("update server answered " + std::to_string(head.status));
        if (head.length && *head.length > config_.max_package) return std::unexpected("update package too large");
        total = head.length;
        if (total) package.reserve(static_cast<std::size_t>(*total));
        return {};
      },
      [&](std::span<const char> piece) -> std::expected<void, std::string> {
        package.insert(package.end(), piece.begin(), piece.end());
        if (on_chunk) on_chunk(piece.size(), total);
        return {};
      });
  if (!end) return std::unexpected(end.error());
  if (!end->complete()) return std::unexpected(end->error == "body too large" ? "update package too large" : end->error);
  const auto sig = base::base64_decode(update.signature);
  if (!sig) return std::unexpected("signature is not base64");
  if (auto ok = verify(package, std::string(sig->begin(), sig->end()), key_); !ok) return std::unexpected(ok.error());
  return package;
}

std::expected<void, std::string> Updater::install(const Update& update, std::span<const std::uint8_t> package) const {
  if (package.size() > config_.max_package) return std::unexpected("update package too large");
  const auto sig = base::base64_decode(update.signature);
  if (!sig) return std::unexpected("signature is not base64");
  if (auto ok = verify(package, std::string(sig->begin(), sig->end()), key_); !ok) return std::unexpected(ok.error());
  std::error_code ec;
  std::filesystem::path target = config_.install_target;
  if (target.empty()) target = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || target.empty()) return std::unexpected("cannot find the running executable");
  std::string temp = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return std::unexpected(errno_text(errno));
  auto fail = [&](int e) {
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(errno_text(e));
  };
  std::size_t written = 0;
  while (written < package.size()) {
    const ssize_t n = ::write(fd, package.data() + written, package.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(n < 0 ? errno : EIO);
    written += static_cast<std::size_t>(n);
  }
  if (::fchmod(fd, 0755) != 0 || ::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    const int e = errno;
    ::unlink(temp.c_str());
    return std::unexpected(errno_text(e));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int e = errno;
    ::unlink(temp.c_str());
    return std::unexpected(errno_text(e));
  }
  if (const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

void restart(App& app, const std::function<void()>& release_single_instance) {
  if (release_single_instance) release_single_instance();
  app.restart();
}

}  // namespace zentar::framework::updater
