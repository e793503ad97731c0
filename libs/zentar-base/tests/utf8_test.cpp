#include "zentar/base/utf8.hpp"

#include <gtest/gtest.h>

namespace zentar::base::utf8 {
namespace {

const std::string R = "\xEF\xBF\xBD";

TEST(Utf8, SanitizeReplacesEveryInvalidSequence) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"año", "año"},
      {"\xFF", R},
      {"a\xC3", "a" + R},                      // truncated at the end
      {"\xC3(", R + "("},                      // bad continuation starts the next read
      {"\xC0\xAF", R + R},                     // overlong forms are not decoded
      {"\xED\xA0\x80", R + R + R},             // surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},     // beyond U+10FFFF
      {"\xE2\x82\xAC", "€"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xE2\x82", R},
      {R, R},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(sanitize(in), out);
    EXPECT_TRUE(valid(sanitize(in)));
  }
  EXPECT_FALSE(valid("\xC3"));
  EXPECT_TRUE(valid(R));
}

TEST(Utf8, CountsDecodesAndSplits) {
  EXPECT_EQ(count("ñandú€😀"), 7u);
  EXPECT_EQ(decode("añ😀"), U"añ😀");
  EXPECT_EQ(encode(U"añ😀"), "añ😀");
  EXPECT_EQ(encode(char32_t{0xD800}), R);
  EXPECT_EQ(split_first("ñu").first, U'ñ');
  EXPECT_EQ(split_first("ñu").second, "u");
  EXPECT_EQ(split_first("").first, U'\0');
  EXPECT_EQ(last("hola…"), U'…');
  EXPECT_EQ(last("a\xC3"), REPLACEMENT);
  EXPECT_EQ(last(""), U'\0');
}

}  // namespace
}  // namespace zentar::base::utf8
