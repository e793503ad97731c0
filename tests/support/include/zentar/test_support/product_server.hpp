#pragma once
// A stand-in product server on 127.0.0.1 for tests: each path answers from a
// script (status, body, delay, a dropped connection or a transfer that breaks
// off), and every request is recorded with its headers and body.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zentar::test_support {

struct Reply {
  int status = 200;
  std::string body = "{}";
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};
  bool drop = false;         // close the connection without any answer
  bool break_body = false;   // send the status and half the body, then close
  std::map<std::string, std::string> headers;  // extra headers, e.g. "Location"
};

// A plain answer with this status and body.
Reply reply(int status, std::string body = "{}");

struct Recorded {
  std::string method;
  std::string path;
  std::multimap<std::string, std::string> headers;  // names as sent
  std::string body;
  std::chrono::steady_clock::time_point arrived;
};

// A file served at a path of the server's root (component files, update
// packages), streamed from disk in pieces.
struct FileServing {
  bool ranges = true;           // "Range: bytes=N-" answers 206 from N; else 200 whole
  std::uint64_t drop_after = 0;  // with `drops`: bytes sent before the transfer breaks off
  int drops = 0;                 // how many requests (the first ones) break off
  int status = 0;                // non-zero: every request answers this status, no body
};

class ProductServer {
 public:
  ProductServer();
  ~ProductServer();
  ProductServer(const ProductServer&) = delete;
  ProductServer& operator=(const ProductServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>/v1/"
  std::string base() const;

  // Replies for "/v1/<path>", one per request in order; the last one repeats.
  // A path without a script answers 404.
  void script(const std::string& path, std::vector<Reply> replies);
  // A reply computed from the request (checked after the script runs out).
  void handle(const std::string& path, std::function<Reply(const Recorded&)> handler);

  std::vector<Recorded> requests() const;
  // Requests whose path is exactly `path`.
  std::vector<Recorded> requests_for(const std::string& path) const;

  // Serves `file` at the root path `path` (e.g. "/descargas/c/<sha256>").
  void serve_file(const std::string& path, std::filesystem::path file, FileServing how = {});
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(const std::string& path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace zentar::test_support
