#include "zentar/http/stream.hpp"

#include <curl/curl.h>

#include <charconv>
#include <memory>
#include <mutex>

namespace zentar::http {
namespace {

using Clock = std::chrono::steady_clock;

struct Transfer {
  const StreamRequest* request = nullptr;
  const OnHead* on_head = nullptr;
  const OnBody* on_body = nullptr;
  Clock::time_point started;
  Clock::time_point headed;
  bool head_done = false;
  StreamHead head;
  std::uint64_t received = 0;
  std::string error;  // our own reason for breaking off
};

bool lower_prefix(std::string_view line, std::string_view prefix) {
  if (line.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = line[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != prefix[i]) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  const std::string_view line = trim(std::string_view(data, n));
  if (lower_prefix(line, "http/")) {
    // A new status line (after 1xx answers): headers start over.
    t->head = StreamHead{};
    const auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      unsigned v = 0;
      const auto s = line.substr(sp + 1, 3);
      if (std::from_chars(s.data(), s.data() + s.size(), v).ec == std::errc() && v <= 999)
        t->head.status = static_cast<std::uint16_t>(v);
    }
  } else if (lower_prefix(line, "content-length:")) {
    const auto v = trim(line.substr(15));
    std::uint64_t len = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), len);
    if (ec == std::errc() && end == v.data() + v.size()) t->head.length = len;
  } else if (line.empty() && t->head.status >= 200) {
    t->head_done = true;
    t->headed = Clock::now();
    if (*t->on_head) {
      if (auto ok = (*t->on_head)(t->head); !ok) {
        t->error = ok.error();
        return 0;
      }
    }
  }
  return n;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t->request->max_body && t->received + n > *t->request->max_body) {
    t->error = "body too large";
    return 0;
  }
  t->received += n;
  if (auto ok = (*t->on_body)(std::span<const char>(data, n)); !ok) {
    t->error = ok.error();
    return 0;
  }
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  const auto now = Clock::now();
  const StreamRequest& r = *t->request;
  if (r.total_timeout.count() > 0 && now - t->started > r.total_timeout) {
    t->error = "timed out";
    return 1;
  }
  if (!t->head_done && now - t->started > r.headers_timeout) {
    t->error = "no reply headers in time";
    return 1;
  }
  if (t->head_done && now - t->headed > r.body_timeout) {
    t->error = "body not received in time";
    return 1;
  }
  return 0;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

std::expected<StreamEnd, std::string> stream_get(const StreamRequest& request, const OnHead& on_head,
                                                 const OnBody& on_body) {
  if (!is_allowed_url(request.url)) return std::unexpected("address not allowed");
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return std::unexpected("cannot create HTTP client");
  CURL* c = curl.get();

  std::unique_ptr<curl_slist, ListDeleter> list;
  for (const Header& h : request.headers) {
    if (h.name.find_first_of("\r\n:") != std::string::npos || h.value.find_first_of("\r\n") != std::string::npos)
      return std::unexpected("invalid header");
    curl_slist* next = curl_slist_append(list.get(), (h.name + ": " + h.value).c_str());
    if (next == nullptr) return std::unexpected("cannot build headers");
    (void)list.release();
    list.reset(next);
  }

  Transfer t;
  t.request = &request;
  t.on_head = &on_head;
  t.on_body = &on_body;
  t.started = Clock::now();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(request.buffer));
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  if (list) curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());

  const CURLcode rc = curl_easy_perform(c);
  if (!t.head_done) return std::unexpected(t.error.empty() ? std::string(curl_easy_strerror(rc)) : t.error);
  StreamEnd end{t.head, t.received, t.error};
  if (end.error.empty() && rc != CURLE_OK) end.error = curl_easy_strerror(rc);
  return end;
}

}  // namespace zentar::http
