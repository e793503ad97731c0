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

TEST(SecretString, AssignmentWipesTheValueItReplaces) {
  SecretString a(std::string("Bearer token-viejo-bastante-largo"));
  SecretString b(std::string("Bearer token-nuevo-bastante-largo"));
  const char* old = a.str().data();
  const std::size_t n = a.str().size();
  a = std::move(b);  // the old buffer passes to `b`, wiped, and is still readable here
  EXPECT_EQ(a.str(), "Bearer token-nuevo-bastante-largo");
  for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(old[i], '\0') << i;

  const SecretString c(std::string("Bearer otro-token-bastante-largo"));
  a = c;
  EXPECT_EQ(a.str(), c.str());
  const SecretString& same = a;
  a = same;  // assigning to itself keeps the value
  EXPECT_EQ(a.str(), "Bearer otro-token-bastante-largo");
  a = std::move(a);
  EXPECT_EQ(a.str(), "Bearer otro-token-bastante-largo");
}

}  // namespace
}  // namespace zentar::base
