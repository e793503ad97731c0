#include "zentar/http/client.hpp"

#include <curl/curl.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>

#include "zentar/base/zero.hpp"

namespace zentar::http {
namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Where a reply's body goes, up to its limit.
struct Sink {
  std::string* body;
  std::size_t limit;
  bool too_large = false;
  bool no_memory = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  if (n > sink->limit - sink->body->size()) {
    sink->too_large = true;
    return 0;  // ends the transfer
  }
  try {
    sink->body->append(data, n);
  } catch (const std::bad_alloc&) {
    sink->no_memory = true;
    return 0;
  }
  return n;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
// Header lines may hold a bearer token: wiped before they are freed.
struct ListDeleter {
  void operator()(curl_slist* l) const {
    for (curl_slist* node = l; node != nullptr; node = node->next)
      if (node->data != nullptr) base::zero_bytes(node->data, std::strlen(node->data));
    curl_slist_free_all(l);
  }
};

bool equals_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = s[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::chrono::milliseconds effective_timeout(std::chrono::milliseconds asked) {
  return asked <= std::chrono::milliseconds::zero() ? DEFAULT_TIMEOUT : asked;
}

void wipe_header(Request& request, std::string_view name) {
  for (Header& h : request.headers)
    if (equals_nocase(h.name, name)) base::zero(h.value);
}

bool is_allowed_url(std::string_view url) {
  if (starts_with_nocase(url, "https://")) return url.size() > 8;
  if (!starts_with_nocase(url, "http://")) return false;
  std::string_view rest = url.substr(7);
  // The authority ends at the first "/", "?" or "#"; user info is refused so
  // that "http://127.0.0.1@elsewhere" cannot pass for a loopback host.
  const std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority;
  if (host.starts_with("[")) {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view after = host.substr(close + 1);
    if (!after.empty() && !after.starts_with(":")) return false;
    host = host.substr(0, close + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  return host == "127.0.0.1" || host == "[::1]" || host == "localhost";
}

bool is_well_formed_url(std::string_view url) {
  // curl reads a C string: an embedded NUL would cut the address short.
  if (url.find('\0') != std::string_view::npos) return false;
  for (const char c : url)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
  };
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle) return false;
  if (curl_url_set(handle.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return false;
  const auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* text = nullptr;
    if (curl_url_get(handle.get(), which, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
  };
  const auto scheme = part(CURLUPART_SCHEME);
  const auto host = part(CURLUPART_HOST);
  return scheme && (*scheme == "http" || *scheme == "https") && host && !host->empty();
}

std::expected<Response, std::string> send(const Request& request) {
  global_init();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return std::unexpected("cannot create HTTP client");
  CURL* c = curl.get();

  std::unique_ptr<curl_slist, ListDeleter> list;
  auto add = [&](std::string line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    base::zero(line);  // curl keeps its own copy, wiped by ListDeleter
    if (next == nullptr) return false;
    (void)list.release();
    list.reset(next);
    return true;
  };
  bool has_type = false;
  for (const Header& h : request.headers) {
    if (h.name.find_first_of("\r\n:") != std::string::npos || h.value.find_first_of("\r\n") != std::string::npos)
      return std::unexpected("invalid header");
    has_type = has_type || equals_nocase(h.name, "Content-Type");
    std::string line;
    line.reserve(h.name.size() + 2 + h.value.size());
    line.append(h.name).append(": ").append(h.value);
    if (!add(std::move(line))) return std::unexpected("cannot build headers");
  }
  // No "Expect: 100-continue" pause before large bodies.
  if (!add("Expect:")) return std::unexpected("cannot build headers");
  // No default form type either: a POST without a content type sends none.
  if (!has_type && request.method == "POST" && !add("Content-Type:")) return std::unexpected("cannot build headers");

  Response response;
  Sink sink{&response.body, request.max_reply_bytes};
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(effective_timeout(request.timeout).count()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  // A declared length past the limit is refused before any of it is read.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_reply_bytes));
  // A proxy would see plain http in clear, bearer token included; an empty
  // proxy overrides the environment's.
  if (!starts_with_nocase(request.url, "https://")) curl_easy_setopt(c, CURLOPT_PROXY, "");
  if (request.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else if (request.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    return std::unexpected("unsupported method");
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());

  const CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (sink.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
    base::zero(response.body);
    return std::unexpected("reply larger than " + std::to_string(request.max_reply_bytes) + " bytes");
  }
  if (sink.no_memory) {
    base::zero(response.body);
    return std::unexpected("reply does not fit in memory");
  }
  if (rc != CURLE_OK) {
    // A status line came but the body did not: an answer, marked incomplete.
    if (status >= 100 && status <= 999) {
      response.status = static_cast<std::uint16_t>(status);
      response.complete = false;
      return response;
    }
    return std::unexpected(std::string(curl_easy_strerror(rc)));
  }
  response.status = static_cast<std::uint16_t>(status);
  return response;
}

}  // namespace zentar::http
