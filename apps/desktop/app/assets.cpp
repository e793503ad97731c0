/*
 * Serves the page's files from a table of Brotli-compressed entries. request_key turns a URL path
 * into a table key. serve then tries a few related keys, falling back to /index.html, and
 * decompresses the first one present on every request, with nothing cached. The content type comes
 * from the file extension. HTML pages also get a content security policy built from the table's
 * script hashes.
 */
#include "zentar/desktop/app/assets.hpp"

#include <brotli/decode.h>

#include <memory>

namespace zentar::desktop::assets {

AssetTable::AssetTable(std::span<const AssetEntry> entries, std::vector<std::string> script_hashes)
    : script_hashes_(std::move(script_hashes)) {
  for (const auto& e : entries) entries_.emplace(std::string(e.key), e.compressed);
}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  // unique_ptr frees the decoder on every return path, including the early failures below.
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::vector<std::uint8_t> out;
  // Starts with capacity equal to the compressed size; the vector grows as decoded blocks are
  // appended.
  out.reserve(it->second.size());
  const std::uint8_t* next_in = it->second.data();
  std::size_t avail_in = it->second.size();
  std::uint8_t block[4096];
  for (;;) {
    std::uint8_t* next_out = block;
    std::size_t avail_out = sizeof block;
    const auto r = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Whatever the decoder wrote into the block, up to next_out, is appended before the result is
    // checked.
    out.insert(out.end(), block, next_out);
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      // Bytes after the end of the stream mean the value is not one stream.
      if (avail_in != 0) return std::nullopt;
      return out;
    }
    // NEEDS_MORE_OUTPUT means the block filled up, so the loop decodes into it again. Since all
    // input was given at once, NEEDS_MORE_INPUT means the data is truncated.
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt;  // an error, or the stream ends early
  }
}

// The key is ignored, so every page gets the same script hashes.
std::vector<std::string> AssetTable::hashes(std::string_view) const { return script_hashes_; }

bool AssetTable::contains(std::string_view key) const { return entries_.contains(key); }

std::vector<std::string> AssetTable::keys() const {
  std::vector<std::string> out;
  for (const auto& [k, v] : entries_) out.push_back(k);
  return out;
}

// Returns 0 for a missing key, the same value an empty entry would give.
std::size_t AssetTable::compressed_size(std::string_view key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? 0 : it->second.size();
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A '%' needs two more characters to decode. "a%2Fb" becomes "a/b", while a trailing "%4" or
    // "%zz" is copied as it stands.
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]);
      const int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

bool ends_with_ci(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char c = s[s.size() - suffix.size() + i];
    // Only ASCII letters in s are lowercased and the suffixes are lowercase, so "INDEX.HTML"
    // matches ".html".
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

}  // namespace

// At most one trailing and one leading slash are removed. "/docs/" gives "/docs", "" or "/" give
// "/index.html", and "a%20b" gives "/a b".
std::string request_key(std::string_view path) {
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  if (decoded.empty()) return "/index.html";
  if (decoded.starts_with('/')) decoded.erase(0, 1);
  return "/" + decoded;
}

std::string content_type(std::string_view key) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
  };
  for (const auto& [ext, type] : kTypes) {
    if (ends_with_ci(key, ext)) return std::string(type);
  }
  return "application/octet-stream";
}

std::string page_policy(const AssetTable& table, std::string_view key) {
  std::string policy(kContentSecurityPolicy);
  policy += "; script-src 'self'";
  for (const auto& h : table.hashes(key)) policy += " " + h;
  return policy;
}

std::optional<Served> serve(const AssetTable& table, std::string_view request_path) {
  const std::string key = request_key(request_path);
  // For "/docs" the candidates are "/docs", "/docs.html", "/docs/index.html" and then
  // "/index.html", so unknown paths get the main page. An entry that fails to decode is treated
  // like a missing one.
  for (const std::string& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    auto body = table.get(candidate);
    if (!body) continue;
    Served s{candidate, content_type(candidate), std::move(*body), std::nullopt};
    // Only HTML responses carry the policy; other types keep it empty.
    if (s.content_type.starts_with("text/html")) s.content_security_policy = page_policy(table, candidate);
    return s;
  }
  return std::nullopt;
}

}  // namespace zentar::desktop::assets
