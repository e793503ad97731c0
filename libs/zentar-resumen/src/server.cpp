#include "zentar/resumen/server.hpp"

#include <sodium.h>

#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "zentar/base/process.hpp"

#include "zentar/http/client.hpp"
#include "zentar/base/json.hpp"
#include "zentar/base/unicode.hpp"

namespace zentar::resumen {

namespace detail {
struct ServerProcess {
  std::mutex mutex;
  std::condition_variable stopped_changed;
  base::process::Child child;
  bool stopped = false;
};
}  // namespace detail

namespace {

using base::json::Json;

const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const Json* first_choice(const Json& body) {
  const Json* choices = member(body, "choices");
  if (choices == nullptr || !choices->is_array() || choices->empty()) return nullptr;
  return &(*choices)[0];
}

// Transcript texts travel inside these documents: wipe every string.
void zero_json(Json& value) {
  if (value.is_string()) {
    base::zero(value.get_ref<std::string&>());
  } else if (value.is_structured()) {
    for (auto& item : value) zero_json(item);
  }
}

std::string random_key() {
  if (sodium_init() < 0) std::abort();  // no randomness source: nothing safe to do
  std::array<unsigned char, 32> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  std::string hex(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
  hex.pop_back();
  sodium_memzero(bytes.data(), bytes.size());
  return hex;
}

std::string compact_or_null(const Json* value) { return value == nullptr ? "null" : base::json::compact(*value); }

double number_or_zero(const Json* value) {
  return value != nullptr && value->is_number() ? value->get<double>() : 0.0;
}

void debug_line(const Json& body) {
  const Json* timings = member(body, "timings");
  const Json empty = Json::object();
  const Json& t = timings != nullptr ? *timings : empty;
  const Json* choice = first_choice(body);
  const Json* finish = choice != nullptr ? member(*choice, "finish_reason") : nullptr;
  char prompt_rate[64];
  char predicted_rate[64];
  std::snprintf(prompt_rate, sizeof prompt_rate, "%.0f", number_or_zero(member(t, "prompt_per_second")));
  std::snprintf(predicted_rate, sizeof predicted_rate, "%.1f", number_or_zero(member(t, "predicted_per_second")));
  const std::string line = "    consulta: leyó " + compact_or_null(member(t, "prompt_n")) + " tokens (" + prompt_rate +
                           "/s), escribió " + compact_or_null(member(t, "predicted_n")) + " (" + predicted_rate +
                           "/s), fin " + compact_or_null(finish) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void Stopper::stop() const {
  if (!process_) return;
  {
    std::lock_guard lock(process_->mutex);
    process_->child.kill_and_wait();
    process_->stopped = true;
  }
  process_->stopped_changed.notify_all();
}

std::expected<LocalModel, std::string> LocalModel::start_in(const std::filesystem::path& component_dir,
                                                            unsigned threads, StartOptions options) {
  return start(component_dir / SERVER_PROGRAM, component_dir / MODEL_FILE, threads, std::move(options));
}

std::expected<LocalModel, std::string> LocalModel::start(const std::filesystem::path& server,
                                                         const std::filesystem::path& model, unsigned threads,
                                                         StartOptions options) {
  const auto port = options.port ? options.port() : base::process::free_loopback_port();
  if (!port) return std::unexpected(port.error());

  LocalModel m;
  m.api_key_ = base::SecretString(random_key());
  base::process::Command command;
  command.program = server.string();
  command.args = {"-m",          model.string(),
                  "--host",      "127.0.0.1",
                  "--port",      std::to_string(*port),
                  "-c",          "16384",
                  "-np",         "1",
                  "-t",          std::to_string(threads),
                  "--no-webui",  "--cache-ram",
                  "0",           "--log-disable",
                  "--chat-template-kwargs", R"({"enable_thinking":false})"};
  command.env = base::process::inherited_environment();
  base::process::set_var(*command.env, "LLAMA_API_KEY", m.api_key_.str());
  auto child = base::process::Child::spawn(command);
  for (auto& var : *command.env) {
    if (var.name == "LLAMA_API_KEY") base::zero(var.value);
  }
  if (!child) return std::unexpected("No se pudo iniciar el modelo de resumen: " + child.error());

  m.process_ = std::make_shared<detail::ServerProcess>();
  m.process_->child = std::move(*child);
  m.base_url_ = "http://127.0.0.1:" + std::to_string(*port);
  m.request_timeout_ = options.request_timeout;
  if (options.on_spawned) options.on_spawned(m.stopper());

  const auto now = options.now ? options.now : [] { return std::chrono::steady_clock::now(); };
  const auto exited = [&]() { return m.process_->child.try_wait(); };
  const auto early_exit = [](const base::process::ExitStatus& st) {
    return std::unexpected("El modelo de resumen se cerró al iniciar (" + st.text() + ").");
  };
  const auto began = now();
  // Every failure below drops `m`, which kills and reaps the child.
  for (;;) {
    {
      std::lock_guard lock(m.process_->mutex);
      if (auto st = exited()) return early_exit(*st);
    }
    http::Request health;
    health.url = m.base_url_ + "/health";
    health.headers = {{"Authorization", "Bearer " + m.api_key_.str()}};
    health.timeout = options.health_timeout;
    const auto reply = http::send(health);
    base::zero(health.headers.back().value);
    if (reply && reply->status == 200) {
      // Only our own child's answer counts: another process may have taken
      // the port after ours went away.
      std::lock_guard lock(m.process_->mutex);
      if (auto st = exited()) return early_exit(*st);
      // Another account may have bound the port first (it is on the child's
      // command line): the key and every transcript would go to it.
      if (!base::process::confirm_own_listener(m.process_->child.pid(), *port))
        return std::unexpected(std::string(kPortTaken));
      return m;
    }
    if (now() - began > options.start_limit) return std::unexpected("El modelo de resumen tardó demasiado en iniciar.");
    std::unique_lock lock(m.process_->mutex);
    m.process_->stopped_changed.wait_for(lock, options.poll_interval, [&] { return m.process_->stopped; });
  }
}

LocalModel& LocalModel::operator=(LocalModel&& other) noexcept {
  if (this != &other) {
    release();
    process_ = std::move(other.process_);
    base_url_ = std::move(other.base_url_);
    api_key_ = std::move(other.api_key_);
    request_timeout_ = other.request_timeout_;
  }
  return *this;
}

LocalModel::~LocalModel() { release(); }

void LocalModel::release() {
  stopper().stop();
  process_.reset();
}

std::expected<Answer, std::string> LocalModel::ask_with(std::string_view system, std::string_view user,
                                                        std::uint32_t max_tokens, bool cache_prompt) const {
  Json request = {
      {"cache_prompt", cache_prompt},
      {"max_tokens", max_tokens},
      {"messages",
       Json::array({Json{{"content", std::string(system)}, {"role", "system"}},
                    Json{{"content", std::string(user)}, {"role", "user"}}})},
      {"temperature", 0.2},
      {"top_p", 0.9},
  };
  std::string body = base::json::compact(request);
  zero_json(request);

  http::Request post;
  post.method = "POST";
  post.url = base_url_ + "/v1/chat/completions";
  post.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + api_key_.str()}};
  post.body = body;
  post.timeout = request_timeout_;
  auto reply = http::send(post);
  base::zero(body);
  http::wipe_header(post, "Authorization");
  if (!reply) return std::unexpected("El modelo de resumen no respondió: " + reply.error());
  if (!reply->complete) {
    base::zero(reply->body);
    return std::unexpected(std::string("El modelo de resumen no respondió: the answer broke off"));
  }

  auto parsed = base::json::parse_strict(reply->body);
  base::zero(reply->body);
  if (!parsed) return std::unexpected("Respuesta inválida del modelo: " + parsed.error());
  Json& answer = *parsed;

  if (reply->status != 200) {
    // The status and the server's own (English) message mean nothing to the
    // user, and nothing tries again by itself.
    zero_json(answer);
    return std::unexpected(std::string(MODEL_ERROR));
  }

  Answer result;
  const Json* choice = first_choice(answer);
  if (choice != nullptr) {
    if (const Json* message = member(*choice, "message")) {
      if (const Json* content = member(*message, "content"); content != nullptr && content->is_string())
        result.text = std::string(base::unicode::trim(content->get_ref<const std::string&>()));
    }
    const Json* finish = member(*choice, "finish_reason");
    result.cut = finish != nullptr && finish->is_string() && finish->get_ref<const std::string&>() == "length";
  }
  if (std::getenv("RESUMEN_DEPURAR") != nullptr) debug_line(answer);
  zero_json(answer);
  return result;
}

}  // namespace zentar::resumen
