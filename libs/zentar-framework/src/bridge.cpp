#include "zentar/framework/bridge.hpp"

#include <sodium.h>

#include <boost/asio.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace zentar::framework {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;

constexpr std::string_view kJson = "application/json";
// An authenticated page keeps its connection open this long for its next request.
constexpr auto kKeepAlive = 60s;
// Reading one authenticated body, writing one answer or event.
constexpr auto kTransferDeadline = 30s;
// After a refusal the peer's remaining bytes are read and dropped for a
// moment, so that it sees the refusal rather than a reset.
constexpr auto kLingerDeadline = 2s;
constexpr std::size_t kLingerBytes = 1u << 20;
// Events a page does not read are not kept without end: its stream is
// dropped and the page asks again when it reconnects.
constexpr std::size_t kStreamBacklog = 8u << 20;

std::string random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  std::string hex(bytes * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
  sodium_memzero(raw.data(), raw.size());
  hex.pop_back();
  return hex;
}

bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool valid_label(std::string_view label) {
  if (label.empty() || label.size() > 64) return false;
  for (char c : label)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) return false;
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Malformed escapes are kept as they are, as browsers do.
std::string percent_decoded(std::string_view in, bool plus_is_space) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && hex_digit(in[i + 1]) >= 0 && hex_digit(in[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(in[i + 1]) * 16 + hex_digit(in[i + 2])));
      i += 2;
    } else if (plus_is_space && in[i] == '+') {
      out.push_back(' ');
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

std::string html_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

using Request = http::request<http::string_body>;

// One request as the routes see it: the decoded path and the query apart.
struct Incoming {
  const Request& msg;
  std::string path;
  std::string query;

  explicit Incoming(const Request& m) : msg(m) {
    const std::string_view target(m.target().data(), m.target().size());
    const auto mark = target.find('?');
    path = percent_decoded(target.substr(0, mark), false);
    if (mark != std::string_view::npos) query = std::string(target.substr(mark + 1));
  }

  // The first value of a query parameter.
  std::optional<std::string> param(std::string_view name) const {
    std::string_view rest = query;
    while (!rest.empty()) {
      const auto amp = rest.find('&');
      const std::string_view pair = rest.substr(0, amp);
      const auto eq = pair.find('=');
      if (percent_decoded(pair.substr(0, eq), true) == name)
        return eq == std::string_view::npos ? std::string() : percent_decoded(pair.substr(eq + 1), true);
      if (amp == std::string_view::npos) break;
      rest.remove_prefix(amp + 1);
    }
    return std::nullopt;
  }

  std::string param_or_empty(std::string_view name) const { return param(name).value_or(std::string()); }

  bool has(http::field f) const { return msg.find(f) != msg.end(); }

  std::string header(http::field f) const {
    const auto it = msg.find(f);
    return it == msg.end() ? std::string() : std::string(it->value());
  }

  std::optional<std::string> cookie(std::string_view name) const {
    const auto range = msg.equal_range(http::field::cookie);
    for (auto it = range.first; it != range.second; ++it) {
      std::string_view rest(it->value().data(), it->value().size());
      while (!rest.empty()) {
        const auto end = rest.find(';');
        std::string_view pair = rest.substr(0, end);
        while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
        if (const auto eq = pair.find('='); eq != std::string_view::npos && pair.substr(0, eq) == name)
          return std::string(pair.substr(eq + 1));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
      }
    }
    return std::nullopt;
  }

  // A person loading a page, as opposed to the pages' own script.
  bool navigation() const {
    return msg.method() == http::verb::get && header(http::field::accept).find("text/html") != std::string::npos;
  }
};

struct Reply {
  unsigned status = 200;
  std::string type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool close = false;
};

Reply json_reply(unsigned status, const Json& body) {
  return Reply{status, std::string(kJson), base::json::compact(body), {}, false};
}

Reply error_reply(unsigned status, std::string_view text) { return json_reply(status, Json{{"error", text}}); }

std::string serialized(const Reply& r, bool keep_alive) {
  const auto reason = http::obsolete_reason(static_cast<http::status>(r.status));
  std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + std::string(reason.data(), reason.size()) + "\r\n";
  if (!r.type.empty()) out += "Content-Type: " + r.type + "\r\n";
  for (const auto& [name, value] : r.headers) out += name + ": " + value + "\r\n";
  out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  if (!keep_alive) out += "Connection: close\r\n";
  out += "\r\n";
  out += r.body;
  return out;
}

// The page a person sees when a window's address no longer opens it: the
// look of the application's pages (colours, type), no script, nothing loaded.
Reply refusal_page(unsigned status, std::string_view product) {
  const std::string name = html_escaped(product.empty() ? std::string_view("la aplicación") : product);
  Reply r;
  r.status = status;
  r.type = "text/html; charset=utf-8";
  r.headers = {{"Cache-Control", "no-store"},
               {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'"},
               {"X-Content-Type-Options", "nosniff"}};
  r.body = R"(<!doctype html>
<html lang="es-CO">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1.0">
<title>)" + name + R"(: este enlace ya se usó</title>
<style>
:root { color-scheme: light dark; }
body { margin: 0; min-height: 100vh; display: flex; align-items: center; justify-content: center;
  background: light-dark(#f5f7fa, #0a1424); color: light-dark(#0e1a2b, #e8edf4);
  font-family: 'IBM Plex Sans', system-ui, sans-serif; font-size: 16px; line-height: 1.5; }
main { max-width: 34rem; margin: 24px; padding: 32px; background: light-dark(#fff, #111e33);
  border: 1px solid light-dark(#dde3ea, #23324a); border-radius: 8px; }
h1 { margin: 0 0 16px; font-size: 20px; font-weight: 600; color: light-dark(#1b4b8f, #6e9bf2); }
p { margin: 8px 0 0; }
.nota { color: light-dark(#4b5a6e, #9aa8bc); font-size: 14px; }
</style>
</head>
<body>
<main>
<h1>Este enlace ya se usó</h1>
<p>Por seguridad, cada enlace para abrir una ventana de )" + name +
           R"( sirve una sola vez, y este ya se usó o no es válido.</p>
<p>Para abrir la ventana otra vez, vuelva a abrir )" + name +
           R"(: si ya está abierto, su ventana se abre de nuevo y en la terminal aparece una dirección nueva.</p>
<p class="nota">Puede cerrar esta pestaña.</p>
</main>
</body>
</html>
)";
  return r;
}

Reply command_reply(CommandResult r) {
  // A command that says no has still answered: the page reads the refusal
  // from the body, and the browser does not log a failed request.
  if (r) return json_reply(200, Json{{"ok", std::move(*r)}});
  return json_reply(200, Json{{"error", std::move(r.error())}});
}

std::string content_type(std::string_view key) {
  const auto dot = key.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? "" : key.substr(dot + 1);
  if (ext == "html") return "text/html; charset=utf-8";
  if (ext == "js" || ext == "mjs") return "text/javascript; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "woff2") return "font/woff2";
  if (ext == "woff") return "font/woff";
  if (ext == "ttf") return "font/ttf";
  if (ext == "json") return "application/json";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "ico") return "image/x-icon";
  if (ext == "wasm") return "application/wasm";
  return "application/octet-stream";
}

// Threads for command handlers, which may block (a file chooser waits for
// the person). One more thread starts whenever every thread is busy, so a
// slow command never holds up another; idle threads wait for the next job.
class Workers {
 public:
  ~Workers() { stop(); }

  void post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (jobs_.size() > idle_)
      threads_.emplace_back([this] { run(); });
    else
      ready_.notify_one();
  }

  // Lets queued jobs finish, then joins every thread.
  void stop() {
    std::vector<std::jthread> threads;
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
      threads.swap(threads_);
    }
    ready_.notify_all();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      while (jobs_.empty() && !closing_) ready_.wait_for(lock, 1s);
      --idle_;
      if (jobs_.empty()) return;
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::size_t idle_ = 0;
  bool closing_ = false;
  std::vector<std::jthread> threads_;
};

class Connection;

enum class Phase { head, busy, stream, closing };

}  // namespace

struct Bridge::State : std::enable_shared_from_this<Bridge::State> {
  App app;
  BridgeOptions options;
  std::uint16_t port = 0;
  std::atomic<bool> stopping = false;
  std::once_flag stopped;
  ListenerId listener = 0;

  std::mutex auth_mutex;
  std::map<std::string, std::string, std::less<>> secrets;  // label -> cookie value
  std::map<std::string, std::string, std::less<>> codes;    // one-time code -> label

  // Everything below runs on the one network thread, except `workers`.
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  asio::steady_timer accept_retry{ioc};
  // Open connections by age (ids only grow); a connection leaves when it closes.
  std::map<std::uint64_t, std::shared_ptr<Connection>> connections;
  std::uint64_t next_connection = 1;
  Workers workers;
  std::jthread thread;

  explicit State(App a, BridgeOptions o) : app(std::move(a)), options(std::move(o)) {}

  bool host_ok(const Incoming& req) const {
    const std::string host = req.header(http::field::host);
    const std::string p = ":" + std::to_string(port);
    return host == "127.0.0.1" + p || host == "localhost" + p;
  }

  bool origin_ok(const Incoming& req) const {
    if (!req.has(http::field::origin)) return true;
    const std::string origin = req.header(http::field::origin);
    const std::string p = ":" + std::to_string(port);
    return origin == "http://127.0.0.1" + p || origin == "http://localhost" + p;
  }

  // 0 when the request carries the cookie of the window it speaks for (or,
  // naming none, of any window); else the status to refuse it with.
  unsigned authenticate(const Incoming& req) {
    std::lock_guard lock(auth_mutex);
    if (auto label = req.param("window")) {
      const auto secret = secrets.find(*label);
      const auto presented = valid_label(*label) ? req.cookie("zentar_" + *label) : std::nullopt;
      if (!presented) return 401;
      return secret != secrets.end() && same_secret(*presented, secret->second) ? 0 : 403;
    }
    bool any = false;
    for (const auto& [label, secret] : secrets) {
      if (auto presented = req.cookie("zentar_" + label)) {
        any = true;
        if (same_secret(*presented, secret)) return 0;
      }
    }
    return any ? 403 : 401;
  }

  Reply refused(const Incoming& req, unsigned status, std::string_view text) {
    Reply r = req.navigation() ? refusal_page(status, app.config().product_name) : error_reply(status, text);
    r.close = true;
    return r;
  }

  Reply exchange_code(const Incoming& req) {
    const std::string label = req.param_or_empty("window");
    const std::string code = req.param_or_empty("code");
    std::string secret;
    {
      std::lock_guard lock(auth_mutex);
      const auto it = codes.find(code);
      if (it == codes.end() || it->second != label || !valid_label(label))
        return refused(req, 403, "invalid or used code");
      codes.erase(it);
      secret = secrets.at(label);
    }
    Reply r;
    r.status = 303;
    r.headers = {{"Location", "/?window=" + label},
                 {"Set-Cookie", "zentar_" + label + "=" + secret + "; HttpOnly; SameSite=Strict; Path=/"},
                 {"Cache-Control", "no-store"}};
    return r;
  }

  // Checks made on the head alone, before any body is read: a peer without
  // a credential never gets its body read. Nothing when the request may go on.
  std::optional<Reply> gate(const Incoming& req, bool& authenticated) {
    auto refuse = [](unsigned status, std::string_view text) {
      Reply r = error_reply(status, text);
      r.close = true;
      return r;
    };
    if (!host_ok(req)) return refuse(403, "foreign host");
    if (!origin_ok(req)) return refuse(403, "foreign origin");
    // The pages send plain bodies; a compressed one would be expanded beyond
    // any limit counted on the wire.
    if (const std::string coding = req.header(http::field::content_encoding);
        !coding.empty() && !beast::iequals(coding, "identity"))
      return refuse(415, "unsupported content encoding");
    if (const std::string transfer = req.header(http::field::transfer_encoding);
        !transfer.empty() && !beast::iequals(transfer, "chunked"))
      return refuse(501, "unsupported transfer encoding");
    if (req.path == "/" && req.param("code")) {
      if (req.msg.method() != http::verb::get) return refuse(405, "method not allowed");
      Reply r = exchange_code(req);
      authenticated = authenticated || r.status == 303;
      return r;
    }
    if (const unsigned status = authenticate(req); status != 0)
      return refused(req, status, status == 401 ? "not authenticated" : "credential refused");
    authenticated = true;
    return std::nullopt;
  }

  Reply asset(const Incoming& req) {
    if (!options.assets) return error_reply(404, "asset not found");
    std::string path = req.path;
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path == "/" || path.empty()) path = "/index.html";
    const std::string key = path.front() == '/' ? path : "/" + path;
    for (const std::string& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
      if (auto bytes = options.assets(candidate)) {
        Reply r;
        r.type = content_type(candidate);
        if (r.type.starts_with("text/html") && !options.content_security_policy.empty())
          r.headers.emplace_back("Content-Security-Policy", options.content_security_policy);
        r.headers.emplace_back("X-Content-Type-Options", "nosniff");
        r.body = std::move(*bytes);
        return r;
      }
    }
    return error_reply(404, "asset not found");
  }

  // Frees a slot for a new connection when all are taken. Prefers, oldest
  // first: a connection already closing, one that never authenticated and
  // waits for its head, any other that never authenticated, an
  // authenticated one idle between requests. Event streams and requests in
  // progress are kept. False when nothing could go.
  bool make_room();
  void accept();
  void publish(const Emitted& event);
  void route(Connection& c, const Incoming& req);
};

namespace {

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Bridge::State& state, tcp::socket socket, std::uint64_t id)
      : state_(state), socket_(std::move(socket)), deadline_(state.ioc), ping_(state.ioc), id_(id) {}

  std::uint64_t id() const { return id_; }
  Phase phase() const { return phase_; }
  bool authenticated() const { return authenticated_; }
  const std::string& label() const { return label_; }

  void start() { read_head(); }

  void close() {
    if (!open_) return;
    open_ = false;
    error_code ignored;
    deadline_.cancel();
    ping_.cancel();
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    state_.connections.erase(id_);  // may drop the last owner: nothing after this
  }

  // Answers the request in progress; then the next request, or the end.
  void send(const Reply& reply) {
    if (!open_) return;
    phase_ = Phase::busy;
    const bool last = reply.close || !keep_alive_ || state_.stopping;
    out_ = serialized(reply, !last);
    arm(kTransferDeadline);
    asio::async_write(socket_, asio::buffer(out_), [self = shared_from_this(), last](error_code ec, std::size_t) {
      if (!self->open_) return;
      self->out_.clear();
      if (ec) return self->close();
      if (last) return self->linger();
      self->read_head();
    });
  }

  // A command runs elsewhere; its answer comes back through send().
  void await_answer() {
    phase_ = Phase::busy;
    disarm();
  }

  void open_stream(std::string label) {
    phase_ = Phase::stream;
    label_ = std::move(label);
    disarm();
    queue("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
          "Transfer-Encoding: chunked\r\n\r\n");
    push_frame(": open\n\n");
    watch_peer();
  }

  void push_frame(std::string_view frame) {
    std::ostringstream size;
    size << std::hex << frame.size();
    queue(size.str() + "\r\n" + std::string(frame) + "\r\n");
  }

 private:
  void arm(std::chrono::steady_clock::duration limit) {
    deadline_.expires_after(limit);
    deadline_.async_wait([self = shared_from_this()](error_code ec) {
      // A wait that fired just before the deadline moved must not close.
      if (!ec && self->deadline_.expiry() <= std::chrono::steady_clock::now()) self->close();
    });
  }

  void disarm() { deadline_.expires_at(asio::steady_timer::time_point::max()); }

  void read_head() {
    phase_ = Phase::head;
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(state_.options.max_head, UINT32_MAX)));
    parser_->body_limit(state_.options.max_body);
    arm(authenticated_ ? std::chrono::steady_clock::duration(kKeepAlive)
                       : std::chrono::steady_clock::duration(state_.options.head_deadline));
    http::async_read_header(socket_, buffer_, *parser_, [self = shared_from_this()](error_code ec, std::size_t) {
      self->on_head(ec);
    });
  }

  void refuse(unsigned status, std::string_view text) {
    Reply r = error_reply(status, text);
    r.close = true;
    send(r);
  }

  // Failures of reading a request: the peer's fault gets an answer when it
  // can still read one; a peer gone or too slow is just closed.
  void read_failed(error_code ec) {
    if (ec == http::error::header_limit) return refuse(431, "request head too large");
    if (ec == http::error::body_limit) return refuse(413, "request body too large");
    if (ec == http::error::bad_content_length) return refuse(400, "bad Content-Length");
    if (ec == http::error::end_of_stream || ec == http::error::partial_message) return close();
    if (ec.category() == http::make_error_code(http::error::bad_method).category()) return refuse(400, "bad request");
    close();
  }

  void on_head(error_code ec) {
    if (!open_) return;
    if (ec) return read_failed(ec);
    phase_ = Phase::busy;
    const Request& msg = parser_->get();
    keep_alive_ = msg.keep_alive();
    if (static_cast<std::size_t>(std::distance(msg.begin(), msg.end())) > state_.options.max_fields)
      return refuse(431, "too many header fields");
    const Incoming req(msg);
    if (auto refusal = state_.gate(req, authenticated_)) return send(*refusal);
    if (parser_->is_done()) return state_.route(*this, req);
    arm(kTransferDeadline);
    if (beast::iequals(req.header(http::field::expect), "100-continue")) {
      out_ = "HTTP/1.1 100 Continue\r\n\r\n";
      return asio::async_write(socket_, asio::buffer(out_), [self = shared_from_this()](error_code e, std::size_t) {
        if (!self->open_) return;
        if (e) return self->close();
        self->read_body();
      });
    }
    read_body();
  }

  void read_body() {
    http::async_read(socket_, buffer_, *parser_, [self = shared_from_this()](error_code ec, std::size_t) {
      if (!self->open_) return;
      if (ec) return self->read_failed(ec);
      self->disarm();
      self->state_.route(*self, Incoming(self->parser_->get()));
    });
  }

  // Half-closes, then reads and drops what the peer still sends, briefly.
  void linger() {
    phase_ = Phase::closing;
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    arm(kLingerDeadline);
    drain();
  }

  asio::mutable_buffer scratch() {
    if (!scratch_) scratch_ = std::make_unique<std::array<char, 4096>>();
    return asio::buffer(*scratch_);
  }

  void drain() {
    socket_.async_read_some(scratch(), [self = shared_from_this()](error_code ec, std::size_t n) {
      if (!self->open_) return;
      self->lingered_ += n;
      if (ec || self->lingered_ >= kLingerBytes) return self->close();
      self->drain();
    });
  }

  // A page sends nothing on its event stream: a read ends only when it goes.
  void watch_peer() {
    socket_.async_read_some(scratch(), [self = shared_from_this()](error_code, std::size_t) {
      self->close();
    });
  }

  void queue(std::string bytes) {
    if (!open_) return;
    backlog_ += bytes.size();
    if (backlog_ > kStreamBacklog) return close();
    frames_.push_back(std::move(bytes));
    if (!writing_) write_next();
  }

  void write_next() {
    writing_ = true;
    arm(kTransferDeadline);
    asio::async_write(socket_, asio::buffer(frames_.front()), [self = shared_from_this()](error_code ec, std::size_t) {
      if (!self->open_) return;
      if (ec) return self->close();
      self->backlog_ -= self->frames_.front().size();
      self->frames_.pop_front();
      if (!self->frames_.empty()) return self->write_next();
      self->writing_ = false;
      self->disarm();
      self->schedule_ping();
    });
  }

  // A comment line after a quiet interval shows a stream that is gone.
  void schedule_ping() {
    ping_.expires_after(state_.options.ping_interval);
    ping_.async_wait([self = shared_from_this()](error_code ec) {
      if (!ec && self->open_ && !self->writing_) self->push_frame(": ping\n\n");
    });
  }

  Bridge::State& state_;
  tcp::socket socket_;
  asio::steady_timer deadline_;
  asio::steady_timer ping_;
  std::uint64_t id_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::string out_;
  // Only closing connections and event streams read into it; idle ones
  // (thousands, in a flood) do without.
  std::unique_ptr<std::array<char, 4096>> scratch_;
  std::size_t lingered_ = 0;
  Phase phase_ = Phase::head;
  bool open_ = true;
  bool authenticated_ = false;
  bool keep_alive_ = false;
  std::string label_;
  std::deque<std::string> frames_;
  std::size_t backlog_ = 0;
  bool writing_ = false;
};

}  // namespace

bool Bridge::State::make_room() {
  if (connections.size() < options.max_connections) return true;
  auto rank = [](const Connection& c) -> int {
    if (c.phase() == Phase::closing) return 0;
    if (!c.authenticated()) return c.phase() == Phase::head ? 1 : 2;
    if (c.phase() == Phase::head) return 3;
    return -1;
  };
  std::shared_ptr<Connection> victim;
  int best = -1;
  for (const auto& [_, c] : connections) {
    const int r = rank(*c);
    if (r >= 0 && (best < 0 || r < best)) {
      best = r;
      victim = c;
      if (r == 0) break;
    }
  }
  if (!victim) return false;
  victim->close();
  return true;
}

void Bridge::State::accept() {
  acceptor.async_accept([this](error_code ec, tcp::socket socket) {
    if (stopping || !acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors, most likely: try again shortly rather than spin.
      accept_retry.expires_after(50ms);
      accept_retry.async_wait([this](error_code e) {
        if (!e) accept();
      });
      return;
    }
    if (make_room()) {
      error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      auto c = std::make_shared<Connection>(*this, std::move(socket), next_connection++);
      connections.emplace(c->id(), c);
      c->start();
    }  // else every slot serves a page at work: the newcomer is closed
    accept();
  });
}

void Bridge::State::publish(const Emitted& event) {
  auto frame = std::make_shared<std::string>("event: " + event.name + "\ndata: " + base::json::compact(event.payload) +
                                             "\n\n");
  asio::post(ioc, [this, frame, target = event.target] {
    std::vector<std::shared_ptr<Connection>> streams;
    for (const auto& [_, c] : connections)
      if (c->phase() == Phase::stream && (!target || *target == c->label())) streams.push_back(c);
    for (const auto& c : streams) c->push_frame(*frame);
  });
}

void Bridge::State::route(Connection& c, const Incoming& req) {
  const auto method = req.msg.method();
  if (method == http::verb::post && req.path.starts_with("/invoke/") && req.path.size() > 8 &&
      req.path.find('/', 8) == std::string::npos) {
    const std::string command = req.path.substr(8);
    const std::string label = req.param_or_empty("window");
    if (label.empty()) return c.send(error_reply(400, "window label missing"));
    if (!req.header(http::field::content_type).starts_with(kJson))
      return c.send(error_reply(400, "expected a JSON body (Content-Type: application/json)"));
    const std::string& body = req.msg.body();
    auto args = base::json::parse_strict(body.empty() ? std::string_view("{}") : std::string_view(body));
    if (!args) return c.send(error_reply(400, "invalid args for command `" + command + "`: " + args.error()));
    if (!args->is_object())
      return c.send(error_reply(400, "invalid args for command `" + command + "`: expected a JSON object"));
    if (command.starts_with("plugin:") && !(options.permitted && options.permitted(command, label)))
      return c.send(error_reply(400, "Command " + command + " not allowed by ACL"));
    if (!app.has_command(command)) return c.send(error_reply(400, "command " + command + " not found"));
    c.await_answer();
    // Handlers may block; the answer comes back to this thread. A connection
    // closed meanwhile simply drops it.
    workers.post([this, weak = c.weak_from_this(), label, command, args = std::move(*args)]() mutable {
      if (stopping) return;
      app.invoke(label, command, std::move(args), [state = weak_from_this(), weak](CommandResult r) {
        auto live = state.lock();
        if (!live) return;
        asio::post(live->ioc, [weak, r = std::move(r)]() mutable {
          if (auto conn = weak.lock()) conn->send(command_reply(std::move(r)));
        });
      });
    });
    return;
  }
  if (method == http::verb::get && req.path == "/events") {
    const std::string label = req.param_or_empty("window");
    if (label.empty()) return c.send(error_reply(400, "window label missing"));
    return c.open_stream(label);
  }
  if (method == http::verb::get) return c.send(asset(req));
  c.send(error_reply(404, "not found"));
}

namespace {

// The members both file choosers take, read from the call's "options".
struct ChooserOptions {
  Json options;
  std::string title;
  std::vector<DialogFilter> filters;
  std::optional<std::filesystem::path> default_path;
};

std::expected<ChooserOptions, std::string> chooser_options(const Invocation& call) {
  ChooserOptions out;
  const auto it = call.args.find("options");
  if (it != call.args.end() && !it->is_null() && !it->is_object())
    return std::unexpected(call.bad_arg("options", "expected an object"));
  out.options = it == call.args.end() || it->is_null() ? Json::object() : *it;
  try {
    out.title = out.options.value("title", std::string());
    if (auto f = out.options.find("filters"); f != out.options.end() && f->is_array())
      for (const auto& filter : *f)
        out.filters.push_back(
            {filter.value("name", std::string()), filter.value("extensions", std::vector<std::string>{})});
    if (auto p = out.options.value("defaultPath", std::string()); !p.empty()) out.default_path = p;
  } catch (const std::exception& e) {
    return std::unexpected(call.bad_arg("options", e.what()));
  }
  return out;
}

}  // namespace

void add_framework_commands(App& app) {
  if (!app.has_command("plugin:dialog|open"))
    app.command("plugin:dialog|open", [](const Invocation& call) -> CommandResult {
      auto common = chooser_options(call);
      if (!common) return std::unexpected(common.error());
      OpenDialogOptions o{common->title, common->filters, common->default_path, false, false};
      try {
        o.multiple = common->options.value("multiple", false);
        o.directory = common->options.value("directory", false);
      } catch (const std::exception& e) {
        return std::unexpected(call.bad_arg("options", e.what()));
      }
      auto chosen = call.app->open_dialog(o);
      if (!chosen) return std::unexpected(chosen.error());
      if (!*chosen || (*chosen)->empty()) return Json(nullptr);
      if (!o.multiple) return Json((*chosen)->front().string());
      Json paths = Json::array();
      for (const auto& p : **chosen) paths.push_back(p.string());
      return paths;
    });
  if (!app.has_command("plugin:dialog|save"))
    app.command("plugin:dialog|save", [](const Invocation& call) -> CommandResult {
      auto common = chooser_options(call);
      if (!common) return std::unexpected(common.error());
      SaveDialogOptions o{common->title, common->filters, common->default_path, {}};
      try {
        o.proposed_name = common->options.value("proposedName", std::string());
      } catch (const std::exception& e) {
        return std::unexpected(call.bad_arg("options", e.what()));
      }
      auto chosen = call.app->save_dialog(o);
      if (!chosen) return std::unexpected(chosen.error());
      if (!*chosen) return Json(nullptr);
      return Json((*chosen)->string());
    });
}


std::expected<std::unique_ptr<Bridge>, std::string> Bridge::start(App app, BridgeOptions options) {
  if (sodium_init() < 0) return std::unexpected("libsodium unavailable");
  add_framework_commands(app);
  auto state = std::make_shared<State>(std::move(app), std::move(options));
  auto& s = *state;
  error_code ec;
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), s.options.port);
  s.acceptor.open(endpoint.protocol(), ec);
  if (!ec && s.options.port != 0) s.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) s.acceptor.bind(endpoint, ec);
  if (!ec) s.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    if (s.options.port == 0) return std::unexpected("cannot listen on 127.0.0.1");
    return std::unexpected("cannot listen on 127.0.0.1:" + std::to_string(s.options.port));
  }
  s.port = s.acceptor.local_endpoint().port();
  // An emission racing with stop() may still reach the listener: it holds
  // the state only weakly.
  s.listener = s.app.listen([weak = std::weak_ptr<State>(state)](const Emitted& e) {
    if (auto live = weak.lock()) live->publish(e);
  });
  s.accept();
  s.thread = std::jthread([raw = state.get()] { raw->ioc.run(); });
  return std::unique_ptr<Bridge>(new Bridge(std::move(state)));
}

Bridge::Bridge(std::shared_ptr<State> state) : state_(std::move(state)) {}

Bridge::~Bridge() { stop(); }

std::uint16_t Bridge::port() const { return state_->port; }

std::string Bridge::origin() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

std::string Bridge::address(std::string_view label) {
  if (!valid_label(label)) App::programming_error("window label unfit for an address", label);
  std::string code = random_hex(32);
  {
    std::lock_guard lock(state_->auth_mutex);
    if (!state_->secrets.contains(label)) state_->secrets.emplace(std::string(label), random_hex(32));
    state_->codes.emplace(code, std::string(label));
  }
  return origin() + "/?window=" + std::string(label) + "&code=" + code;
}

void Bridge::stop() {
  std::call_once(state_->stopped, [&] {
    state_->stopping = true;
    state_->app.unlisten(state_->listener);
    asio::post(state_->ioc, [s = state_.get()] {
      error_code ignored;
      s->acceptor.close(ignored);
      s->accept_retry.cancel();
      const auto open = s->connections;
      for (const auto& [_, c] : open) c->close();
      s->ioc.stop();
    });
    if (state_->thread.joinable()) state_->thread.join();
    state_->workers.stop();
  });
}

}  // namespace zentar::framework
