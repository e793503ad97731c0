#include <gtest/gtest.h>

#include "zentar/http/stream.hpp"
#include "zentar/test_support/product_server.hpp"

namespace zentar::http {
namespace {

using namespace std::chrono_literals;

test_support::Reply slow_reply(std::chrono::milliseconds delay) {
  test_support::Reply r = test_support::reply(200, "x");
  r.delay = delay;
  return r;
}

TEST(StreamGet, TimeOutsCapsAndStops) {
  test_support::ProductServer server;
  server.script("lento", {slow_reply(1500ms)});
  server.script("grande", {test_support::reply(200, std::string(100000, 'g'))});
  auto collect = [](std::string& into) {
    return [&into](std::span<const char> p) -> std::expected<void, std::string> {
      into.append(p.data(), p.size());
      return {};
    };
  };
  std::string body;
  StreamRequest slow;
  slow.url = server.base() + "lento";
  slow.headers_timeout = 300ms;
  auto r = stream_get(slow, {}, collect(body));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no reply headers in time");

  StreamRequest capped;
  capped.url = server.base() + "grande";
  capped.max_body = 1000;
  r = stream_get(capped, {}, collect(body));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->error, "body too large");
  EXPECT_LE(body.size(), 1000u);
  EXPECT_EQ(r->head.length, 100000u);

  body.clear();
  StreamRequest whole;
  whole.url = server.base() + "grande";
  r = stream_get(whole, [](const StreamHead& h) -> std::expected<void, std::string> {
    if (h.status != 200) return std::unexpected("status");
    return {};
  }, collect(body));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->complete());
  EXPECT_EQ(body.size(), 100000u);
  EXPECT_EQ(r->received, 100000u);

  // The head callback's refusal stops before any body byte.
  body.clear();
  r = stream_get(whole, [](const StreamHead&) -> std::expected<void, std::string> { return std::unexpected("no"); },
                 collect(body));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->error, "no");
  EXPECT_TRUE(body.empty());

  StreamRequest remote;
  remote.url = "http://ejemplo.com/x";
  EXPECT_EQ(stream_get(remote, {}, collect(body)).error(), "address not allowed");
}

}  // namespace
}  // namespace zentar::http
