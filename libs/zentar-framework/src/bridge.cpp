#include "zentar/framework/bridge.hpp"

#include <httplib.h>
#include <sodium.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "zentar/base/channel.hpp"

namespace zentar::framework {

namespace {

constexpr std::string_view kJson = "application/json";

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

std::optional<std::string> cookie(const httplib::Request& req, std::string_view name) {
  const auto range = req.headers.equal_range("Cookie");
  for (auto it = range.first; it != range.second; ++it) {
    std::string_view rest = it->second;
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

void answer_json(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(base::json::compact(body), std::string(kJson));
}

void answer_error(httplib::Response& res, int status, std::string_view text) {
  answer_json(res, status, Json{{"error", text}});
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

struct Subscriber {
  std::string label;
  base::Sender<std::string> sender;
};

}  // namespace

struct Bridge::State {
  App app;
  BridgeOptions options;
  httplib::Server server;
  std::uint16_t port = 0;
  std::jthread thread;
  std::atomic<bool> stopping = false;
  std::once_flag stopped;
  ListenerId listener = 0;

  std::mutex auth_mutex;
  std::map<std::string, std::string, std::less<>> secrets;  // label -> cookie value
  std::map<std::string, std::string, std::less<>> codes;    // one-time code -> label

  std::mutex subscriber_mutex;
  std::map<std::uint64_t, Subscriber> subscribers;
  std::uint64_t next_subscriber = 1;

  explicit State(App a, BridgeOptions o) : app(std::move(a)), options(std::move(o)) {}

  bool host_ok(const httplib::Request& req) const {
    const std::string host = req.get_header_value("Host");
    const std::string p = ":" + std::to_string(port);
    return host == "127.0.0.1" + p || host == "localhost" + p;
  }

  bool origin_ok(const httplib::Request& req) const {
    if (!req.has_header("Origin")) return true;
    const std::string origin = req.get_header_value("Origin");
    const std::string p = ":" + std::to_string(port);
    return origin == "http://127.0.0.1" + p || origin == "http://localhost" + p;
  }

  // 0 when the request carries the cookie of the window it speaks for (or,
  // naming none, of any window); else the status to refuse it with.
  int authenticate(const httplib::Request& req) {
    std::lock_guard lock(auth_mutex);
    if (req.has_param("window")) {
      const std::string label = req.get_param_value("window");
      const auto secret = secrets.find(label);
      const auto presented = valid_label(label) ? cookie(req, "zentar_" + label) : std::nullopt;
      if (!presented) return 401;
      return secret != secrets.end() && same_secret(*presented, secret->second) ? 0 : 403;
    }
    bool any = false;
    for (const auto& [label, secret] : secrets) {
      if (auto presented = cookie(req, "zentar_" + label)) {
        any = true;
        if (same_secret(*presented, secret)) return 0;
      }
    }
    return any ? 403 : 401;
  }

  httplib::Server::HandlerResponse exchange_code(const httplib::Request& req, httplib::Response& res) {
    const std::string label = req.get_param_value("window");
    const std::string code = req.get_param_value("code");
    std::string secret;
    {
      std::lock_guard lock(auth_mutex);
      const auto it = codes.find(code);
      if (it == codes.end() || it->second != label || !valid_label(label)) {
        answer_error(res, 403, "invalid or used code");
        return httplib::Server::HandlerResponse::Handled;
      }
      codes.erase(it);
      secret = secrets.at(label);
    }
    res.status = 303;
    res.set_header("Location", "/?window=" + label);
    res.set_header("Set-Cookie", "zentar_" + label + "=" + secret + "; HttpOnly; SameSite=Strict; Path=/");
    res.set_header("Cache-Control", "no-store");
    return httplib::Server::HandlerResponse::Handled;
  }

  httplib::Server::HandlerResponse gate(const httplib::Request& req, httplib::Response& res) {
    using R = httplib::Server::HandlerResponse;
    if (!host_ok(req)) {
      answer_error(res, 403, "foreign host");
      return R::Handled;
    }
    if (!origin_ok(req)) {
      answer_error(res, 403, "foreign origin");
      return R::Handled;
    }
    if (req.has_header("Content-Length")) {
      const std::string length = req.get_header_value("Content-Length");
      std::size_t n = 0;
      bool ok = !length.empty() && length.size() <= 19;
      for (char c : length) ok = ok && c >= '0' && c <= '9';
      if (ok) n = std::stoull(length);
      if (!ok || n > options.max_body) {
        // Refused before the body is read; the connection cannot be reused.
        res.set_header("Connection", "close");
        answer_error(res, ok ? 413 : 400, ok ? "request body too large" : "bad Content-Length");
        return R::Handled;
      }
    }
    if (req.path == "/" && req.has_param("code")) {
      if (req.method != "GET") {
        answer_error(res, 405, "method not allowed");
        return R::Handled;
      }
      return exchange_code(req, res);
    }
    if (const int refused = authenticate(req); refused != 0) {
      res.set_header("Connection", "close");
      answer_error(res, refused, refused == 401 ? "not authenticated" : "credential refused");
      return R::Handled;
    }
    return R::Unhandled;
  }

  void invoke(const httplib::Request& req, httplib::Response& res) {
    const std::string command = req.matches[1];
    const std::string label = req.get_param_value("window");
    if (label.empty()) return answer_error(res, 400, "window label missing");
    if (!req.get_header_value("Content-Type").starts_with(kJson))
      return answer_error(res, 400, "expected a JSON body (Content-Type: application/json)");
    auto args = base::json::parse_strict(req.body.empty() ? std::string_view("{}") : std::string_view(req.body));
    if (!args) return answer_error(res, 400, "invalid args for command `" + command + "`: " + args.error());
    if (command.starts_with("plugin:") && !(options.permitted && options.permitted(command, label)))
      return answer_error(res, 400, "Command " + command + " not allowed by ACL");
    auto answer = std::make_shared<std::promise<CommandResult>>();
    auto result = answer->get_future();
    app.invoke(label, command, std::move(*args), [answer](CommandResult r) { answer->set_value(std::move(r)); });
    // Async commands may take long; only the bridge's own shutdown ends the wait.
    while (result.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
      if (stopping) return answer_error(res, 503, "shutting down");
    }
    auto r = result.get();
    if (r) return answer_json(res, 200, Json{{"ok", std::move(*r)}});
    answer_error(res, 400, r.error());
  }

  void events(const httplib::Request& req, httplib::Response& res) {
    const std::string label = req.get_param_value("window");
    if (label.empty()) return answer_error(res, 400, "window label missing");
    auto [tx, rx] = base::channel<std::string>();
    std::uint64_t id = 0;
    {
      std::lock_guard lock(subscriber_mutex);
      id = next_subscriber++;
      subscribers.emplace(id, Subscriber{label, std::move(tx)});
    }
    auto receiver = std::make_shared<base::Receiver<std::string>>(std::move(rx));
    auto last_write = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    auto opened = std::make_shared<bool>(false);
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, receiver, last_write, opened](std::size_t, httplib::DataSink& sink) {
          if (stopping) return false;
          if (!*opened) {
            *opened = true;
            return sink.write(": open\n\n", 8);
          }
          auto next = receiver->recv_for(std::chrono::milliseconds(200));
          const auto now = std::chrono::steady_clock::now();
          if (next) {
            *last_write = now;
            return sink.write(next->data(), next->size());
          }
          if (now - *last_write >= options.ping_interval) {
            *last_write = now;
            return sink.write(": ping\n\n", 8);
          }
          return !stopping.load();
        },
        [this, id](bool) {
          std::lock_guard lock(subscriber_mutex);
          subscribers.erase(id);
        });
  }

  void asset(const httplib::Request& req, httplib::Response& res) {
    if (!options.assets) return answer_error(res, 404, "asset not found");
    std::string path = req.path;
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path == "/" || path.empty()) path = "/index.html";
    const std::string key = path.front() == '/' ? path : "/" + path;
    for (const std::string& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
      if (auto bytes = options.assets(candidate)) {
        const std::string type = content_type(candidate);
        if (type.starts_with("text/html") && !options.content_security_policy.empty())
          res.set_header("Content-Security-Policy", options.content_security_policy);
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_content(std::move(*bytes), type);
        return;
      }
    }
    answer_error(res, 404, "asset not found");
  }

  void publish(const Emitted& event) {
    const std::string frame =
        "event: " + event.name + "\ndata: " + base::json::compact(event.payload) + "\n\n";
    std::lock_guard lock(subscriber_mutex);
    for (const auto& [_, s] : subscribers)
      if (!event.target || *event.target == s.label) s.sender.send(frame);
  }
};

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
  auto& server = s.server;
  State* raw = state.get();
  server.new_task_queue = [] { return new httplib::ThreadPool(48); };
  server.set_payload_max_length(s.options.max_body);
  server.set_keep_alive_max_count(100000);
  // Headers and body go out in separate writes: without this, delayed
  // acknowledgements stall every reply on a kept-alive connection.
  server.set_tcp_nodelay(true);
  server.set_pre_routing_handler([raw](const httplib::Request& req, httplib::Response& res) { return raw->gate(req, res); });
  server.Post(R"(/invoke/([^/?]+))", [raw](const httplib::Request& req, httplib::Response& res) { raw->invoke(req, res); });
  server.Get("/events", [raw](const httplib::Request& req, httplib::Response& res) { raw->events(req, res); });
  server.Get(".*", [raw](const httplib::Request& req, httplib::Response& res) { raw->asset(req, res); });
  if (s.options.port == 0) {
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) return std::unexpected("cannot listen on 127.0.0.1");
    s.port = static_cast<std::uint16_t>(port);
  } else {
    if (!server.bind_to_port("127.0.0.1", s.options.port))
      return std::unexpected("cannot listen on 127.0.0.1:" + std::to_string(s.options.port));
    s.port = s.options.port;
  }
  // An emission racing with stop() may still reach the listener: it holds
  // the state only weakly.
  s.listener = s.app.listen([weak = std::weak_ptr<State>(state)](const Emitted& e) {
    if (auto live = weak.lock()) live->publish(e);
  });
  s.thread = std::jthread([raw] { raw->server.listen_after_bind(); });
  // Stopping before the server runs would leave it listening for ever.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server.is_running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
    state_->server.stop();
    if (state_->thread.joinable()) state_->thread.join();
  });
}

}  // namespace zentar::framework
