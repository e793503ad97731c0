// The component store's signed list and its downloads: the list fetched and
// its signature checked, then each file streamed to disk, resumed after a
// break, hashed and given its final name.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "componentes_internal.hpp"
#include "zentar/base/base64.hpp"
#include "zentar/http/stream.hpp"

namespace zentar::desktop::componentes {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The download is refused when free space is below the bytes still to fetch plus this margin.
constexpr std::uint64_t kMargin = 209'715'200;  // 200 MiB free beyond the download
// Buffer size requested for each streamed read.
constexpr std::size_t kPiece = 262'144;
constexpr std::size_t kHashBuffer = 1'048'576;
// Largest list body the request accepts.
constexpr std::uint64_t kListCap = 10ull * 1024 * 1024;

// Never goes below zero; for example, sat_sub(3, 5) is 0.
std::uint64_t sat_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// The text carries kRetriesItself, which on_demand_text looks for. The transport detail follows in
// parentheses.
std::string connection_text(std::string_view why) {
  return "Sin conexión con el servidor de Quenlar." + std::string(kRetriesItself) + " (" + std::string(why) + ")";
}
std::string invalid_list(std::string_view email) {
  return "La lista de descargas no es válida. Escriba a " + std::string(email) + ".";
}

// Streaming SHA-256.
class Sha256 {
 public:
  // One digest per object: hex() finalizes the context, so it is called once, after the last
  // update.
  Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(const void* data, std::size_t n) { EVP_DigestUpdate(ctx_, data, n); }
  // 64 lowercase hexadecimal digits.
  std::string hex() {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_, d, &n);
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < n; ++i) {
      // Each byte gives two digits, high nibble first. SHA-256's 32 bytes give the 64 characters
      // that verify requires of listed hashes.
      out.push_back(digits[d[i] >> 4]);
      out.push_back(digits[d[i] & 15]);
    }
    return out;
  }

 private:
  EVP_MD_CTX* ctx_;
};
std::expected<void, std::string> make_dirs(const fs::path& p) {
  std::error_code ec;
  fs::create_directories(p, ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}
// Hashes the first `len` bytes of `path` into `state`, 1 MiB at a time.
std::expected<void, std::string> hash_file(const fs::path& path, std::uint64_t len, Sha256& state) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text(errno));
  std::vector<unsigned char> buffer(kHashBuffer);
  std::uint64_t left = len;
  while (left > 0) {
    const ssize_t n = ::read(fd, buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size())));
    // An interrupted read is retried.
    if (n < 0 && errno == EINTR) continue;
    // A file shorter than `len` reads 0 early and is reported as EIO.
    if (n <= 0) {
      const int e = n < 0 ? errno : EIO;
      ::close(fd);
      return std::unexpected(errno_text(e));
    }
    state.update(buffer.data(), static_cast<std::size_t>(n));
    left -= static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  return {};
}

std::expected<void, std::string> write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    // Partial writes are continued from where they stopped. A zero-byte write is reported as EIO.
    if (w <= 0) return std::unexpected(errno_text(w < 0 ? errno : EIO));
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return {};
}

// The progress reports of one download call: one clock for all its files.
struct Reporter {
  framework::App& app;
  const std::string& name;
  std::uint64_t total;
  Clock::time_point last;
  void maybe(std::uint64_t done) {
    const auto now = store(app).config.now();
    if (now - last >= 250ms) {
      last = now;
      set(app, name, Downloading{std::min(done, total), total});
    }
  }
};

// One attempt at one file: resume or start the partial file, stream it to
// disk while hashing it, check its digest and give it its final name.
std::expected<void, std::string> attempt(framework::App& app, const FileEntry& file, const fs::path& final_path,
                                         std::uint64_t base, Reporter& report) {
  Components& c = store(app);
  const fs::path part = part_path(final_path);
  // A partial file longer than listed cannot be resumed. It is deleted and the fetch starts from
  // zero.
  std::uint64_t len = part_len(final_path);
  if (len > file.tamano) {
    std::error_code ec;
    fs::remove(part, ec);
    len = 0;
  }
  Sha256 state;
  if (len < file.tamano) {
    http::StreamRequest request;
    request.url = download_address(c.config.api_base, file.sha256);
    // Resumes after the bytes already on disk; for example, len 1000 sends "bytes=1000-".
    if (len > 0) request.headers.push_back({"Range", "bytes=" + std::to_string(len) + "-"});
    request.connect_timeout = c.config.connect_timeout;
    request.headers_timeout = c.config.headers_timeout;
    request.body_timeout = c.config.body_timeout;
    request.buffer = kPiece;
    int fd = -1;
    std::string failure;  // an attempt's own failure text, set by the callbacks
    auto end = http::stream_get(
        request,
        [&](const http::StreamHead& head) -> std::expected<void, std::string> {
          // A 200 reply carries the whole file, so the partial file is truncated and counting
          // restarts at zero.
          if (head.status == 200) {
            len = 0;
            fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
          } else if (head.status == 206) {
            // A 206 reply appends. The bytes already on disk are hashed first, so the final digest
            // covers the whole file.
            fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
            if (fd >= 0) {
              if (auto ok = hash_file(part, len, state); !ok) failure = ok.error();
            }
          } else {
            // The user-facing text goes into `failure`. The short text returned only stops the
            // stream.
            failure = "El servidor respondió " + std::to_string(head.status) + " al descargar." +
                      std::string(kRetriesItself);
            return std::unexpected("status");
          }
          if (fd < 0) failure = errno_text(errno);
          if (!failure.empty()) return std::unexpected("local");
          return {};
        },
        [&](std::span<const char> piece) -> std::expected<void, std::string> {
          if (c.stopping()) return std::unexpected("stopped");
          // More than the list promised: the server cannot fill the disk.
          if (len + piece.size() > file.tamano) {
            failure = std::string(kDamaged);
            return std::unexpected("longer than listed");
          }
          if (auto ok = write_all(fd, piece.data(), piece.size()); !ok) {
            failure = ok.error();
            return std::unexpected("write");
          }
          state.update(piece.data(), piece.size());
          len += piece.size();
          report.maybe(base + len);
          return {};
        });
    // A close error is reported only when the stream completed and nothing else had failed.
    if (fd >= 0 && ::close(fd) != 0 && failure.empty() && end && end->complete()) failure = errno_text(errno);
    // A damaged partial file is deleted, so the next attempt starts from zero instead of resuming
    // bad bytes.
    if (failure == std::string_view(kDamaged)) {
      std::error_code ec;
      fs::remove(part, ec);
    }
    // A local failure text takes precedence over transport errors. A stream that ended early
    // without an error is still rejected as short.
    if (!failure.empty()) return std::unexpected(failure);
    if (!end) return std::unexpected(connection_text(end.error()));
    if (!end->complete()) return std::unexpected(connection_text(end->error));
    if (len < file.tamano)
      return std::unexpected(connection_text("llegaron " + std::to_string(len) + " de " +
                                             std::to_string(file.tamano) + " bytes"));
  } else {
    // Nothing to fetch. A listed empty file has no partial file yet: it is
    // made here and verified like any other.
    if (len == 0 && !is_regular(part)) {
      // Whatever else lies there (a link, a folder) is not followed or reused.
      const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd < 0 || ::close(fd) != 0) return std::unexpected(errno_text(errno));
    }
    // A partial file already at full length is hashed in place instead of being fetched.
    if (auto ok = hash_file(part, len, state); !ok) return std::unexpected(ok.error());
  }
  // On a digest mismatch the partial file is deleted and kDamaged is returned, and download's
  // retry loop tries again.
  if (state.hex() != file.sha256) {
    std::error_code ec;
    fs::remove(part, ec);
    return std::unexpected(std::string(kDamaged));
  }
  std::error_code ec;
  // The final name appears only after the digest matches, so download treats a regular file at
  // that path as finished.
  fs::rename(part, final_path, ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

// Any malformed component or file rejects the whole list. "tamano" must be an unsigned integer,
// and "ejecutable" is optional and defaults to false.
std::optional<Manifest> read_manifest(std::string_view datos) {
  auto parsed = base::json::parse_strict(datos);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& j = *parsed;
  const auto comps = j.find("componentes");
  if (comps == j.end() || !comps->is_object()) return std::nullopt;
  Manifest m;
  for (const auto& [key, value] : comps->items()) {
    if (!value.is_object()) return std::nullopt;
    const auto v = value.find("version");
    const auto a = value.find("archivos");
    if (v == value.end() || !v->is_string() || a == value.end() || !a->is_array()) return std::nullopt;
    Component comp{v->get<std::string>(), {}};
    for (const auto& f : *a) {
      if (!f.is_object()) return std::nullopt;
      const auto ruta = f.find("ruta"), tam = f.find("tamano"), sha = f.find("sha256"), exe = f.find("ejecutable");
      if (ruta == f.end() || !ruta->is_string() || tam == f.end() || !tam->is_number_unsigned() || sha == f.end() ||
          !sha->is_string())
        return std::nullopt;
      FileEntry e{ruta->get<std::string>(), tam->get<std::uint64_t>(), sha->get<std::string>(), false};
      if (exe != f.end()) {
        if (!exe->is_boolean()) return std::nullopt;
        e.ejecutable = exe->get<bool>();
      }
      comp.archivos.push_back(std::move(e));
    }
    m.emplace(key, std::move(comp));
  }
  return m;
}

// A version names one folder of the store: one ordinary name.
bool safe_version(std::string_view v) { return v.find('/') == std::string_view::npos && safe_relative_path(v); }

}  // namespace

// ---- Signed list ---------------------------------------------------------------

bool safe_relative_path(std::string_view ruta) {
  // Rejects empty or absolute paths, any colon or backslash, and any empty, "." or ".." segment.
  // "bin/x" passes. "a//b", "a/../b" and "a/" all fail.
  if (ruta.empty() || ruta.front() == '/') return false;
  if (ruta.find_first_of(":\\") != std::string_view::npos) return false;
  while (true) {
    const auto slash = ruta.find('/');
    const auto piece = ruta.substr(0, slash);
    if (piece.empty() || piece == "." || piece == "..") return false;
    if (slash == std::string_view::npos) return true;
    ruta.remove_prefix(slash + 1);
  }
}

std::expected<Manifest, std::string> verify(const Signed& envelope, std::string_view pubkey_base64,
                                            std::string_view support_email) {
  // The signature is checked over the exact bytes of "datos" before any of it is parsed.
  if (sodium_init() < 0) return std::unexpected(invalid_list(support_email));
  auto key = base::base64_decode(pubkey_base64);
  // An undecodable key becomes empty, so the size check below rejects it.
  if (!key) key.emplace();
  const auto sig = base::base64_decode(envelope.firma);
  if (!sig || sig->size() != crypto_sign_BYTES || key->size() != crypto_sign_PUBLICKEYBYTES ||
      crypto_sign_verify_detached(sig->data(), reinterpret_cast<const unsigned char*>(envelope.datos.data()),
                                  envelope.datos.size(), key->data()) != 0)
    return std::unexpected(invalid_list(support_email));
  auto manifest = read_manifest(envelope.datos);
  if (!manifest) return std::unexpected(invalid_list(support_email));
  // Every version must be a single plain folder name, and every file needs a plain relative path
  // and a 64-character hash.
  for (const auto& [key_name, comp] : *manifest) {
    if (!safe_version(comp.version)) return std::unexpected(invalid_list(support_email));
    for (const auto& f : comp.archivos)
      if (!safe_relative_path(f.ruta) || f.sha256.size() != 64) return std::unexpected(invalid_list(support_email));
  }
  return std::move(*manifest);
}

bool can_verify(const Config& config) {
  // True only for a key that decodes to the exact Ed25519 public-key size.
  const auto key = base::base64_decode(config.list_pubkey);
  return key && key->size() == crypto_sign_PUBLICKEYBYTES;
}

std::expected<Manifest, std::string> fetch_manifest(framework::App& app) {
  const Config& config = store(app).config;
  if (!can_verify(config)) return std::unexpected(std::string(kCannotVerify));
  http::StreamRequest request;
  request.url = config.api_base + "componentes";
  // All four timeouts are 20 s.
  request.connect_timeout = request.headers_timeout = request.body_timeout = request.total_timeout = 20s;
  request.max_body = kListCap;
  std::string body;
  auto end = http::stream_get(
      request,
      [](const http::StreamHead& head) -> std::expected<void, std::string> {
        // A non-2xx status stops the stream, and the text comes back through connection_text.
        if (head.status < 200 || head.status > 299) return std::unexpected("HTTP " + std::to_string(head.status));
        return {};
      },
      [&](std::span<const char> piece) -> std::expected<void, std::string> {
        body.append(piece.data(), piece.size());
        return {};
      });
  if (!end) return std::unexpected(connection_text(end.error()));
  if (!end->complete()) return std::unexpected(connection_text(end->error));
  auto json = base::json::parse_strict(body);
  // A reply that is not valid JSON is reported as a connection problem, with the retry promise.
  if (!json) return std::unexpected(connection_text(json.error()));
  Signed envelope;
  const auto d = json->find("datos"), f = json->find("firma");
  if (!json->is_object() || d == json->end() || !d->is_string() || f == json->end() || !f->is_string())
    return std::unexpected(connection_text("the reply is not a signed list"));
  envelope.datos = d->get<std::string>();
  envelope.firma = f->get<std::string>();
  return verify(envelope, config.list_pubkey, config.support_email);
}

// ---- Download ----------------------------------------------------------------------

std::string download_address(std::string_view api_base, std::string_view sha256) {
  // Trailing slashes and then trailing "v1" are stripped. For example, "base/v1/" becomes "base/"
  // and then "base/descargas/c/<hash>".
  std::string_view b = api_base;
  while (b.ends_with("/")) b.remove_suffix(1);
  while (b.ends_with("v1")) b.remove_suffix(2);
  return std::string(b) + "descargas/c/" + std::string(sha256);
}

fs::path part_path(const fs::path& final_path) {
  fs::path p = final_path;
  // Appends to the full name: "a/b.bin" becomes "a/b.bin.part".
  p += ".part";
  return p;
}

std::uint64_t part_len(const fs::path& final_path) {
  std::error_code ec;
  const auto n = fs::file_size(part_path(final_path), ec);
  // A missing or unreadable partial file counts as 0.
  return ec ? 0 : n;
}

std::expected<void, std::string> download(framework::App& app, const std::string& name,
                                          const std::vector<FileEntry>& files, const fs::path& version_dir) {
  Components& c = store(app);
  // `total` sums every listed size. `remaining` counts only the bytes still to fetch: for a
  // 100-byte file, a 40-byte partial leaves 60, while a 120-byte partial leaves 100.
  std::uint64_t total = 0, remaining = 0;
  for (const auto& f : files) {
    total += f.tamano;
    if (!is_regular(version_dir / f.ruta)) {
      const std::uint64_t have = part_len(version_dir / f.ruta);
      // An oversized partial file is fetched again whole: all of it is needed.
      remaining += have > f.tamano ? f.tamano : f.tamano - have;
    }
  }
  if (auto ok = make_dirs(version_dir); !ok) return ok;
  // Skipped when free space is unknown. For example, 1 GiB remaining needs 1.0 + 0.195 ≈ 1.2 GB
  // free.
  if (const auto free = c.config.free_bytes(version_dir); free && *free < remaining + kMargin) {
    char text[160];
    std::snprintf(text, sizeof text, "No hay espacio suficiente en el disco: se necesitan %.1f GB libres y hay %.1f GB.",
                  static_cast<double>(remaining + kMargin) / 1073741824.0, static_cast<double>(*free) / 1073741824.0);
    return std::unexpected(std::string(text));
  }
  Reporter report{app, name, total, c.config.now()};
  // Bytes already in place count as done, so the first report does not start at zero.
  std::uint64_t done = sat_sub(total, remaining);
  set(app, name, Downloading{done, total});
  for (const auto& f : files) {
    const fs::path final_path = version_dir / f.ruta;
    // A finished file is not fetched again; only its executable bit is applied.
    if (is_regular(final_path)) {
      if (auto ok = sys::mark_executable(final_path, f.ejecutable); !ok) return ok;
      continue;
    }
    if (auto ok = make_dirs(final_path.parent_path()); !ok) return ok;
    // A partial file longer than listed starts over: none of it counts.
    const std::uint64_t have = part_len(final_path);
    // `base` is where this file's bytes start in the overall count. With done 500 and a 40-byte
    // partial, base is 460, and the reports resume at 460 + 40 = 500.
    const std::uint64_t base = sat_sub(done, have > f.tamano ? 0 : have);
    std::expected<void, std::string> result;
    // Up to three attempts, pausing 2 s and then 4 s between them. A stop ends the loop after the
    // current attempt.
    for (int failures = 0;;) {
      result = attempt(app, f, final_path, base, report);
      if (result || c.stopping()) break;
      if (++failures == 3) break;
      c.pause(std::chrono::milliseconds(2000 * failures));
    }
    if (!result) return result;
    if (auto ok = sys::mark_executable(final_path, f.ejecutable); !ok) return ok;
    // Advances by the listed size, so the next file's base follows on from this one.
    done = base + f.tamano;
  }
  set(app, name, Downloading{total, total});
  return {};
}

}  // namespace zentar::desktop::componentes
