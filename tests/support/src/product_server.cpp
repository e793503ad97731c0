#include "zentar/test_support/product_server.hpp"

#include <httplib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <charconv>
#include <fstream>
#include <stdexcept>

namespace zentar::test_support {
namespace {

// The server's own socket of a connection, found by its two ports, so that a
// script can drop the connection without any answer (cpp-httplib gives no
// handle on it).
int connection_socket(int server_port, int peer_port) {
  for (int fd = 0; fd < 4096; ++fd) {
    sockaddr_storage local{}, peer{};
    socklen_t n1 = sizeof local, n2 = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &n1) != 0) continue;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &n2) != 0) continue;
    if (local.ss_family != AF_INET || peer.ss_family != AF_INET) continue;
    const auto* l = reinterpret_cast<const sockaddr_in*>(&local);
    const auto* p = reinterpret_cast<const sockaddr_in*>(&peer);
    if (ntohs(l->sin_port) == server_port && ntohs(p->sin_port) == peer_port) return fd;
  }
  return -1;
}

}  // namespace

Reply reply(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

struct ProductServer::Impl {
  httplib::Server server;
  int port = 0;
  mutable std::mutex mutex;
  std::map<std::string, std::vector<Reply>> scripts;
  std::map<std::string, std::size_t> used;
  std::map<std::string, std::function<Reply(const Recorded&)>> handlers;
  std::vector<Recorded> log;
  struct Served {
    std::filesystem::path file;
    FileServing how;
    int requests = 0;
  };
  std::map<std::string, Served> files;

  // Streams a served file, honouring "Range: bytes=N-" when asked to.
  bool serve_file(const Recorded& r, const httplib::Request& req, httplib::Response& res) {
    Served served;
    int nth = 0;
    {
      std::lock_guard lock(mutex);
      auto it = files.find(r.path);
      if (it == files.end()) return false;
      log.push_back(r);
      nth = it->second.requests++;
      served = it->second;
    }
    if (served.how.status != 0) {
      res.status = served.how.status;
      return true;
    }
    std::error_code ec;
    const std::uint64_t size = std::filesystem::file_size(served.file, ec);
    if (ec) {
      res.status = 404;
      return true;
    }
    std::uint64_t from = 0;
    const std::string range = req.get_header_value("Range");
    const bool ranged = served.how.ranges && range.starts_with("bytes=") && range.ends_with("-");
    if (ranged) {
      const std::string_view n(range.data() + 6, range.size() - 7);
      std::from_chars(n.data(), n.data() + n.size(), from);
      if (from >= size) {
        res.status = 416;
        return true;
      }
    }
    const bool breaks = nth < served.how.drops;
    const std::uint64_t limit = served.how.drop_after;
    auto in = std::make_shared<std::ifstream>(served.file, std::ios::binary);
    auto buffer = std::make_shared<std::vector<char>>(256 * 1024);
    // Offsets are the file's own: cpp-httplib cuts the asked range out of the
    // whole file and answers 206 with its Content-Range.
    auto provide = [in, buffer, breaks, limit, from](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
      std::size_t want = std::min(length, buffer->size());
      if (breaks) {
        if (offset - from >= limit) return false;
        want = std::min<std::size_t>(want, limit - (offset - from));
      }
      in->seekg(static_cast<std::streamoff>(offset));
      in->read(buffer->data(), static_cast<std::streamsize>(want));
      const auto got = static_cast<std::size_t>(in->gcount());
      if (got == 0) return false;
      return sink.write(buffer->data(), got);
    };
    if (ranged || range.empty()) {
      res.set_content_provider(size, "application/octet-stream", provide);
    } else {
      // Chunked, so that cpp-httplib does not apply a Range it was told to ignore.
      res.status = 200;
      auto offset = std::make_shared<std::size_t>(0);
      res.set_chunked_content_provider("application/octet-stream",
                                       [provide, offset, size](std::size_t, httplib::DataSink& sink) {
                                         if (*offset >= size) {
                                           sink.done();
                                           return true;
                                         }
                                         std::size_t before = *offset;
                                         httplib::DataSink* s = &sink;
                                         auto write = s->write;
                                         s->write = [&](const char* d, std::size_t n) {
                                           *offset += n;
                                           return write(d, n);
                                         };
                                         const bool ok = provide(before, size - before, sink);
                                         s->write = write;
                                         return ok;
                                       });
    }
    return true;
  }

  Reply next(const Recorded& r) {
    std::function<Reply(const Recorded&)> handler;
    {
      std::lock_guard lock(mutex);
      log.push_back(r);
      auto it = scripts.find(r.path);
      if (it != scripts.end() && !it->second.empty()) {
        std::size_t& n = used[r.path];
        if (n < it->second.size() || !handlers.contains(r.path)) {
          const Reply reply = it->second[std::min(n, it->second.size() - 1)];
          ++n;
          return reply;
        }
      }
      auto h = handlers.find(r.path);
      if (h != handlers.end()) handler = h->second;
    }
    if (handler) return handler(r);
    Reply missing;
    missing.status = 404;
    return missing;
  }

  void serve(const httplib::Request& req, httplib::Response& res) {
    Recorded r{req.method, req.path, {}, req.body, std::chrono::steady_clock::now()};
    for (const auto& [k, v] : req.headers) r.headers.emplace(k, v);
    if (serve_file(r, req, res)) return;
    Reply reply = next(r);
    if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
    if (reply.drop) {
      if (const int fd = connection_socket(port, req.remote_port); fd >= 0) ::shutdown(fd, SHUT_RDWR);
      res.status = 500;
      return;
    }
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    if (reply.break_body) {
      auto body = std::make_shared<std::string>(reply.body);
      res.set_content_provider(body->size(), reply.content_type,
                               [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset == 0) sink.write(body->data(), body->size() / 2);
                                 return false;  // breaks the transfer off
                               });
      return;
    }
    res.set_content(reply.body, reply.content_type.c_str());
  }
};

ProductServer::ProductServer() : impl_(std::make_unique<Impl>()) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { impl_->serve(req, res); };
  impl_->server.Get(".*", handler);
  impl_->server.Post(".*", handler);
  port_ = impl_->server.bind_to_any_port("127.0.0.1");
  impl_->port = port_;
  if (port_ <= 0) throw std::runtime_error("stand-in server: cannot bind");
  thread_ = std::thread([this] { impl_->server.listen_after_bind(); });
  for (int i = 0; i < 2000 && !impl_->server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ProductServer::~ProductServer() {
  impl_->server.stop();
  if (thread_.joinable()) thread_.join();
}

std::string ProductServer::base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1/"; }

void ProductServer::script(const std::string& path, std::vector<Reply> replies) {
  std::lock_guard lock(impl_->mutex);
  impl_->scripts["/v1/" + path] = std::move(replies);
  impl_->used["/v1/" + path] = 0;
}

void ProductServer::handle(const std::string& path, std::function<Reply(const Recorded&)> handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handlers["/v1/" + path] = std::move(handler);
}

void ProductServer::serve_file(const std::string& path, std::filesystem::path file, FileServing how) {
  std::lock_guard lock(impl_->mutex);
  impl_->files[path] = Impl::Served{std::move(file), how, 0};
}

std::string ProductServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<Recorded> ProductServer::requests_for(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<Recorded> out;
  for (const auto& r : impl_->log)
    if (r.path == path) out.push_back(r);
  return out;
}

std::vector<Recorded> ProductServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

}  // namespace zentar::test_support
