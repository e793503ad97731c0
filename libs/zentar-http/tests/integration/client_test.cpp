// The HTTP client against a bare loopback server that records the raw request
// and answers with scripted bytes.
#include "zentar/http/client.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>

#include <cstdlib>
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

TEST(Http, RepliesPastTheLimitAreErrors) {
  const std::string big(5000, 'x');
  struct Case {
    std::string answer;
    std::size_t limit;
    bool ok;
  };
  const Case cases[] = {
      // Declared length past the limit, and no declared length at all.
      {"HTTP/1.1 200 OK\r\nContent-Length: 5000\r\nConnection: close\r\n\r\n" + big, 1000, false},
      {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + big, 1000, false},
      {"HTTP/1.1 500 Oops\r\nConnection: close\r\n\r\n" + big, 4999, false},
      {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + big, 5000, true},
  };
  for (const Case& c : cases) {
    RawServer server(c.answer);
    Request r;
    r.url = server.url();
    r.timeout = 5s;
    r.max_reply_bytes = c.limit;
    const auto res = send(r);
    ASSERT_EQ(res.has_value(), c.ok) << c.limit;
    if (c.ok) {
      EXPECT_EQ(res->body, big);
    } else {
      EXPECT_NE(res.error().find("reply larger than"), std::string::npos) << res.error();
    }
  }
}

TEST(Http, PlainHttpNeverGoesThroughAnEnvironmentProxy) {
  // A proxy listener that must receive nothing.
  const int proxy = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(proxy, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(proxy, 4), 0);
  socklen_t n = sizeof a;
  ::getsockname(proxy, reinterpret_cast<sockaddr*>(&a), &n);
  const std::string address = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::setenv(name, address.c_str(), 1);
  for (const char* name : {"no_proxy", "NO_PROXY"}) ::unsetenv(name);

  RawServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  Request r;
  r.url = server.url();
  r.headers = {{"Authorization", "Bearer secreto"}};
  r.timeout = 5s;
  const auto res = send(r);
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
  ASSERT_TRUE(res.has_value()) << res.error();
  EXPECT_EQ(res->body, "ok");
  pollfd waiting{proxy, POLLIN, 0};
  EXPECT_EQ(::poll(&waiting, 1, 0), 0) << "the proxy was contacted";
  ::close(proxy);
}

TEST(Http, PostWithoutContentTypeSendsNone) {
  RawServer server("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
  Request r;
  r.method = "POST";
  r.url = server.url();
  r.body = "{}";
  r.timeout = 5s;
  const auto res = send(r);
  ASSERT_TRUE(res.has_value()) << res.error();
  EXPECT_EQ(res->status, 204);
  const std::string head = server.request().substr(0, server.request().find("\r\n\r\n"));
  EXPECT_EQ(head.find("Content-Type"), std::string::npos) << head;
  EXPECT_EQ(head.find("content-type"), std::string::npos) << head;
}

TEST(Http, NoTimeOutMeansTheDefaultNeverNoLimit) {
  EXPECT_EQ(effective_timeout(0ms), DEFAULT_TIMEOUT);
  EXPECT_EQ(effective_timeout(-5ms), DEFAULT_TIMEOUT);
  EXPECT_EQ(effective_timeout(1ms), 1ms);
  // A zero time-out still lets an answer through.
  RawServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  Request r;
  r.url = server.url();
  r.timeout = 0ms;
  const auto res = send(r);
  ASSERT_TRUE(res.has_value()) << res.error();
  EXPECT_EQ(res->body, "ok");
}

TEST(Http, WipeHeaderFindsTheHeaderByName) {
  Request r;
  r.headers = {{"X-A", "1"}, {"authorization", "Bearer a"}, {"Content-Type", "t"}, {"AUTHORIZATION", "Bearer b"}};
  wipe_header(r, "Authorization");
  EXPECT_EQ(r.headers[0].value, "1");
  EXPECT_EQ(r.headers[1].value, "");
  EXPECT_EQ(r.headers[2].value, "t");
  EXPECT_EQ(r.headers[3].value, "");
}

}  // namespace
}  // namespace zentar::http
