#include "zentar/base/unicode.hpp"

#include <gtest/gtest.h>

namespace zentar::base::unicode {
namespace {

TEST(Unicode, FullCaseMappings) {
  EXPECT_EQ(to_lower("ÁRBOL Ñandú İ"), "árbol ñandú i̇");
  EXPECT_EQ(to_upper("straße ñ"), "STRASSE Ñ");
  EXPECT_EQ(to_lower("ABC"), "abc");
  EXPECT_EQ(to_upper("abc"), "ABC");
  EXPECT_EQ(to_lower("a\xFF"), "a\xEF\xBF\xBD");
  EXPECT_EQ(upper(U'ß'), "SS");
  EXPECT_EQ(lower(U'Σ'), "σ");
}

TEST(Unicode, Properties) {
  EXPECT_TRUE(is_alphabetic(U'ñ'));
  EXPECT_FALSE(is_alphabetic(U'3'));
  EXPECT_TRUE(is_numeric(U'3'));
  EXPECT_TRUE(is_numeric(U'½'));
  EXPECT_TRUE(is_numeric(U'Ⅻ'));
  EXPECT_FALSE(is_numeric(U'-'));
  EXPECT_TRUE(is_white_space(U'\u00A0'));
  EXPECT_TRUE(is_white_space(U'\r'));
  EXPECT_FALSE(is_white_space(U'\u200B'));
  EXPECT_TRUE(is_uppercase(U'Á'));
  EXPECT_TRUE(is_lowercase(U'ª'));
}

TEST(Unicode, TrimAndSplitAtWhiteSpace) {
  EXPECT_EQ(trim("\u00A0 hola mundo\t\n"), "hola mundo");
  EXPECT_EQ(trim(" \t "), "");
  EXPECT_EQ(split_white("  a\u2003bc\n d "), (std::vector<std::string_view>{"a", "bc", "d"}));
  EXPECT_TRUE(split_white("   ").empty());
}

}  // namespace
}  // namespace zentar::base::unicode
