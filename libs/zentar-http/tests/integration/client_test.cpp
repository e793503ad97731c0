// The HTTP client against a bare loopback server that records the raw request
// and answers with scripted bytes.
#include "zentar/http/client.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace zentar::http {
namespace {

using namespace std::chrono_literals;

class RawServer {
 public:
  explicit RawServer(std::string answer) : answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 1);
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[4096];
      while (request_.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::recv(c, buf, sizeof buf, 0);
        if (got <= 0) break;
        request_.append(buf, static_cast<std::size_t>(got));
      }
      ::send(c, answer_.data(), answer_.size(), MSG_NOSIGNAL);
      // Whatever of the body is still coming is read and dropped: closing
      // with unread bytes would reset the connection before the client has
      // read the answer.
      ::shutdown(c, SHUT_WR);
      const timeval limit{5, 0};
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      while (::recv(c, buf, sizeof buf, 0) > 0) {
      }
      ::close(c);
    });
  }
  ~RawServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1/x"; }
  const std::string& request() { return request_; }

 private:
  std::string answer_;
  int fd_ = -1;
  int port_ = 0;
  std::string request_;
  std::thread thread_;
};

TEST(Http, HeadersGoInTheGivenOrder) {
  std::string head;
  {
    RawServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    Request r;
    r.method = "POST";
    r.url = server.url();
    r.headers = {{"Authorization", "Bearer t"}, {"X-Quenlar-App", "1"}, {"Content-Type", "audio/wav"}, {"X-B", "2"}};
    const std::string body(2'000'000, 'a');  // large enough that curl would otherwise ask for 100-continue
    r.body = body;
    r.timeout = 5s;
    auto res = send(r);
    ASSERT_TRUE(res.has_value()) << res.error();
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "ok");
    EXPECT_TRUE(res->complete);
    head = server.request().substr(0, server.request().find("\r\n\r\n"));
  }
  const auto at = [&](const char* h) { return head.find(std::string("\r\n") + h); };
  ASSERT_NE(at("Authorization: Bearer t"), std::string::npos);
  EXPECT_LT(at("Authorization"), at("X-Quenlar-App"));
  EXPECT_LT(at("X-Quenlar-App"), at("Content-Type: audio/wav"));
  EXPECT_LT(at("Content-Type"), at("X-B: 2"));
  EXPECT_EQ(at("Expect"), std::string::npos);
}

TEST(Http, AnswersAndFailures) {
  struct Case {
    const char* what;
    std::string answer;
    int status;  // 0: no response
    bool complete;
  } cases[] = {
      {"error status is an answer", "HTTP/1.1 503 No\r\nContent-Length: 0\r\n\r\n", 503, true},
      {"redirect not followed", "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/\r\nContent-Length: 0\r\n\r\n", 302,
       true},
      {"body broken off", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"texto\":", 200, false},
      {"nothing at all", "", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawServer server(c.answer);
    Request r;
    r.url = server.url();
    r.timeout = 5s;
    auto res = send(r);
    if (c.status == 0) {
      EXPECT_FALSE(res.has_value());
      continue;
    }
    ASSERT_TRUE(res.has_value()) << res.error();
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->complete, c.complete);
  }
}

TEST(Http, OnlyHttpAndHttpsAreSpoken) {
  Request r;
  r.url = "file:///etc/passwd";
  EXPECT_FALSE(send(r).has_value());
  r.method = "DELETE";
  r.url = "http://127.0.0.1:1/";
  EXPECT_FALSE(send(r).has_value());
}

}  // namespace
}  // namespace zentar::http
