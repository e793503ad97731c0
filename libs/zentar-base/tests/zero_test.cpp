#include "zentar/base/zero.hpp"

#include <gtest/gtest.h>

namespace zentar::base {
namespace {

TEST(Zero, OverwritesTheBufferBeforeClearing) {
  std::string s = "dictado confidencial";
  const char* data = s.data();
  const std::size_t n = s.size();
  zero(s);
  EXPECT_TRUE(s.empty());
  for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(data[i], '\0') << i;  // clear() keeps the buffer

  std::vector<float> samples(64, 0.5f);
  const float* p = samples.data();
  zero(samples);
  EXPECT_TRUE(samples.empty());
  for (std::size_t i = 0; i < 64; ++i) EXPECT_EQ(p[i], 0.0f);
}

}  // namespace
}  // namespace zentar::base
