#include "zentar/base/json.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "zentar/test_support/files.hpp"

namespace zentar::base::json {
namespace {

TEST(StrictJson, RefusesWhatTheLooseReaderAccepts) {
  const std::pair<const char*, const char*> refused[] = {
      {"\xEF\xBB\xBF{}", "byte-order mark"},
      {R"({"a":1,"a":2})", "duplicate member \"a\""},
      {R"([{"x":{"b":1,"b":1}}])", "duplicate member \"b\""},
      {"{\"a\":\"\xFF\"}", "invalid UTF-8"},
      {R"({"a":)", "invalid JSON"},
      {"", "invalid JSON"},
  };
  for (const auto& [text, why] : refused) {
    const auto got = parse_strict(text);
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_EQ(got.error(), why);
  }
  // The same key in sibling objects is not a duplicate.
  const auto ok = parse_strict(R"([{"a":1},{"a":2,"b":{"a":3}}])");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ((*ok)[1]["b"]["a"], 3);
}

TEST(StrictJson, NestingDepthIsBounded) {
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const auto deep = parse_strict(nested(200'000));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error(), "nested too deeply");
  EXPECT_FALSE(parse_strict(std::string(200'000, '{')).has_value());  // unclosed as well
  EXPECT_FALSE(parse_strict(nested(MAX_DEPTH + 1)).has_value());
  EXPECT_TRUE(parse_strict(nested(MAX_DEPTH)).has_value());
  // Brackets inside strings, escaped quotes included, are text.
  const std::string in_string = "[\"\\\"" + std::string(1000, '[') + "\"]";
  const auto text = parse_strict(in_string);
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ((*text)[0].get<std::string>().size(), 1001u);
}

TEST(StrictJson, MemberReaders) {
  const Json j = *parse_strict(R"({"s":"x","n":null,"i":1})");
  EXPECT_EQ(*required_string(j, "s"), "x");
  EXPECT_EQ(required_string(j, "missing").error(), "missing member \"missing\"");
  EXPECT_EQ(optional_string(j, "missing").value(), std::nullopt);
  EXPECT_FALSE(optional_string(j, "n").has_value());
  EXPECT_FALSE(required_string(j, "i").has_value());
}

}  // namespace
}  // namespace zentar::base::json
