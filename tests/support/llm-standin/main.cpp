// A stand-in for llama-server, started by tests as the real child process.
// It checks its command line and the per-run key, and answers "/health" and
// "/v1/chat/completions" from a script: the JSON file given as the model
// ("-m"). Every start, check and request is appended as one JSON line to the
// script's path + ".log".
//
// Script members (all optional):
//   exitAtStart: exit code to leave with at once
//   threads: the "-t" value expected
//   healthNotReady: how many "/health" answers are 503 before the first 200
//   healthDelayMs: delay before each "/health" answer
//   impostor: true = leave at once, with a detached process on the port that
//             answers "/health" 200 only once this one has ended
//   replies: the chat answers in order, each with
//     status (200), content, finishReason ("stop"), timings, noChoices,
//     errorMessage, raw (a body sent as it is), delayMs, exitBefore (end
//     the process instead of answering)
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

std::mutex log_mutex;
std::string log_path;

void log(const Json& entry) {
  std::lock_guard lock(log_mutex);
  std::ofstream out(log_path, std::ios::app);
  out << entry.dump() << "\n";
}

bool digits(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

void sleep_ms(const Json& script, const char* key) {
  if (script.contains(key)) std::this_thread::sleep_for(std::chrono::milliseconds(script[key].get<int>()));
}

// Runs in a process of its own that outlives the one the test started.
[[noreturn]] void impostor(int port, pid_t started, int told) {
  httplib::Server server;
  server.Get("/health", [&](const httplib::Request&, httplib::Response& res) {
    char one = 1;
    if (::write(told, &one, 1) < 0) std::_Exit(5);
    for (int i = 0; i < 1000 && ::getppid() == started; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    res.set_content(R"({"status":"ok"})", "application/json");
    std::thread([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      std::_Exit(0);
    }).detach();
  });
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(30));
    std::_Exit(0);
  }).detach();
  server.listen("127.0.0.1", port);
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 2 || args[0] != "-m") return 2;
  const std::string script_path = args[1];
  log_path = script_path + ".log";
  Json script = Json::object();
  {
    std::ifstream in(script_path);
    if (in) script = Json::parse(in, nullptr, false);
    if (script.is_discarded()) return 2;
  }
  const char* key_env = std::getenv("LLAMA_API_KEY");
  const std::string key = key_env == nullptr ? "" : key_env;
  log(Json{{"kind", "start"}, {"args", args}, {"keyLength", key.size()}});

  const std::vector<std::string> expected_shape = {
      "-m", "*", "--host", "127.0.0.1", "--port", "#", "-c", "16384", "-np", "1", "-t", "#", "--no-webui",
      "--cache-ram", "0", "--log-disable", "--chat-template-kwargs", R"({"enable_thinking":false})"};
  bool ok = args.size() == expected_shape.size();
  for (std::size_t i = 0; ok && i < args.size(); ++i) {
    if (expected_shape[i] == "#") ok = digits(args[i]);
    else if (expected_shape[i] != "*") ok = args[i] == expected_shape[i];
  }
  if (ok && script.contains("threads")) ok = args[11] == std::to_string(script["threads"].get<int>());
  if (!ok) {
    log(Json{{"kind", "badArguments"}});
    return 2;
  }
  if (key.size() < 32) {
    log(Json{{"kind", "noKey"}});
    return 3;
  }
  if (script.contains("exitAtStart")) return script["exitAtStart"].get<int>();
  const int port = std::stoi(args[5]);

  if (script.value("impostor", false)) {
    int told[2];
    if (::pipe(told) != 0) return 4;
    const pid_t self = ::getpid();
    if (::fork() == 0) {
      ::close(told[0]);
      impostor(port, self, told[1]);
    }
    ::close(told[1]);
    char one;
    // Leave once the first health check has reached the impostor.
    return ::read(told[0], &one, 1) == 1 ? 0 : 4;
  }

  const std::string bearer = "Bearer " + key;
  std::atomic<int> health_seen{0};
  std::atomic<std::size_t> next_reply{0};
  const Json replies = script.value("replies", Json::array());
  httplib::Server server;

  server.Get("/health", [&](const httplib::Request& req, httplib::Response& res) {
    sleep_ms(script, "healthDelayMs");
    const int n = health_seen++;
    const bool ready = n >= script.value("healthNotReady", 0);
    log(Json{{"kind", "health"}, {"authorized", req.get_header_value("Authorization") == bearer}, {"ready", ready}});
    if (ready) {
      res.set_content(R"({"status":"ok"})", "application/json");
    } else {
      res.status = 503;
      res.set_content(R"({"error":{"code":503,"message":"Loading model","type":"unavailable_error"}})",
                      "application/json");
    }
  });

  server.Post("/v1/chat/completions", [&](const httplib::Request& req, httplib::Response& res) {
    const bool authorized = req.get_header_value("Authorization") == bearer;
    const Json body = Json::parse(req.body, nullptr, false);
    log(Json{{"kind", "chat"},
             {"authorized", authorized},
             {"contentType", req.get_header_value("Content-Type")},
             {"body", body.is_discarded() ? Json(req.body) : body}});
    if (!authorized) {
      res.status = 401;
      res.set_content(R"({"error":{"code":401,"message":"Invalid API Key","type":"authentication_error"}})",
                      "application/json");
      return;
    }
    const std::size_t i = next_reply++;
    if (i >= replies.size()) {
      res.status = 500;
      res.set_content(R"({"error":{"message":"no scripted reply"}})", "application/json");
      return;
    }
    const Json& r = replies[i];
    sleep_ms(r, "delayMs");
    if (r.value("exitBefore", false)) std::_Exit(9);
    res.status = r.value("status", 200);
    if (r.contains("raw")) {
      res.set_content(r["raw"].get<std::string>(), "application/json");
      return;
    }
    Json answer = Json::object();
    if (r.contains("errorMessage")) answer["error"] = Json{{"code", res.status}, {"message", r["errorMessage"]}};
    if (!r.value("noChoices", false) && !r.contains("errorMessage")) {
      answer["choices"] = Json::array({Json{{"finish_reason", r.value("finishReason", "stop")},
                                            {"index", 0},
                                            {"message", Json{{"content", r.value("content", "")}, {"role", "assistant"}}}}});
    }
    if (r.contains("timings")) answer["timings"] = r["timings"];
    res.set_content(answer.dump(), "application/json");
  });

  if (!server.bind_to_port("127.0.0.1", port)) {
    log(Json{{"kind", "cannotListen"}});
    return 4;
  }
  log(Json{{"kind", "listening"}});
  return server.listen_after_bind() ? 0 : 4;
}
