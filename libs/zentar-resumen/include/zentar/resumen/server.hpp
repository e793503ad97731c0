#pragma once
// The local language-model server (llama-server of the component "resumen")
// as a child process on 127.0.0.1, and its chat-completion requests.
//
// The server is started with a random key of this run in its environment
// (LLAMA_API_KEY, which llama-server reads for --api-key, so the key never
// shows in the process list) and every request carries it: no other local
// process can read the transcript through the chosen port.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "zentar/base/zero.hpp"

namespace zentar::resumen {

// The file names inside the component folder.
inline constexpr std::string_view SERVER_PROGRAM = "llama-server";
inline constexpr std::string_view MODEL_FILE = "modelo.gguf";
// A reply with a status other than 200, whatever the status and its message.
inline constexpr std::string_view MODEL_ERROR = "El modelo de resumen respondió con un error.";

namespace detail {
struct ServerProcess;  // the child behind its lock, shared by a model and its stoppers
}  // namespace detail

// A kill handle of one server: cloneable, and it outlives the model it came
// from. Contract: stop() may be called from any thread, any number of times;
// stops are serialised on the server's own lock.
class Stopper {
 public:
  Stopper() = default;
  // Kills the server and waits until it has ended (reaped). Never fails;
  // harmless when repeated or when the server has already ended.
  void stop() const;
  bool empty() const { return !process_; }

 private:
  friend class LocalModel;
  explicit Stopper(std::shared_ptr<detail::ServerProcess> p) : process_(std::move(p)) {}
  std::shared_ptr<detail::ServerProcess> process_;
};

struct StartOptions {
  // Called on the starting thread right after the child is spawned, before
  // the health polls: whoever keeps the Stopper can kill a server that is
  // still loading (a cancel or the application's exit), and start then ends
  // at once with the early-exit error.
  std::function<void(const Stopper&)> on_spawned;
  // Injectable for tests; the clock of the 300 s limit.
  std::function<std::chrono::steady_clock::time_point()> now;
  std::chrono::milliseconds poll_interval{500};
  // Each /health poll has a time-out of its own, so a hanging poll cannot
  // hold the start.
  std::chrono::milliseconds health_timeout{2000};
  std::chrono::milliseconds start_limit{std::chrono::seconds(300)};
  std::chrono::milliseconds request_timeout{std::chrono::seconds(2400)};
  // The port to start on; a free loopback port by default (tests hand over
  // one they hold already).
  std::function<std::expected<std::uint16_t, std::string>()> port;
};

// The error when the answering server on the chosen port is not our child.
inline constexpr std::string_view kPortTaken =
    "El modelo de resumen no se pudo iniciar: otro programa ocupa su puerto.";

struct Answer {
  std::string text;  // trimmed at both ends
  bool cut = false;  // generation stopped at max_tokens
};

// One running, healthy server. Moves, never copies; going away kills the
// server and reaps it. Contract: owned by one thread (the summary job's);
// ask_with() blocks that thread, while stoppers taken from it may kill the
// server from any other thread, which ends a waiting request at once.
class LocalModel {
 public:
  // Blocks until the server answers /health with 200 (while our own child
  // still runs, and the listener on the port is that child's) or has failed. Errors are Spanish sentences for the user,
  // except a failure to find a free port (the system's text).
  static std::expected<LocalModel, std::string> start(const std::filesystem::path& server,
                                                      const std::filesystem::path& model, unsigned threads,
                                                      StartOptions options = {});
  // The same with the program and the model file of a component folder.
  static std::expected<LocalModel, std::string> start_in(const std::filesystem::path& component_dir,
                                                         unsigned threads, StartOptions options = {});

  LocalModel(LocalModel&&) noexcept = default;
  LocalModel& operator=(LocalModel&& other) noexcept;
  LocalModel(const LocalModel&) = delete;
  LocalModel& operator=(const LocalModel&) = delete;
  ~LocalModel();

  Stopper stopper() const { return Stopper(process_); }
  // "http://127.0.0.1:<port>"
  const std::string& base_url() const { return base_url_; }

  // One chat completion. Errors are Spanish sentences for the user; a server
  // killed meanwhile gives the "no respondió" error.
  std::expected<Answer, std::string> ask_with(std::string_view system, std::string_view user,
                                              std::uint32_t max_tokens, bool cache_prompt) const;

 private:
  LocalModel() = default;
  void release();

  std::shared_ptr<detail::ServerProcess> process_;
  std::string base_url_;
  base::SecretString api_key_;
  std::chrono::milliseconds request_timeout_{0};
};

}  // namespace zentar::resumen
