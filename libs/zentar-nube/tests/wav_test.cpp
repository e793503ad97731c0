#include "zentar/nube/wav.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zentar::nube {
namespace {

std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::int16_t i16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::int16_t>(b[at] | b[at + 1] << 8);
}

TEST(Wav, HeaderOfAnEmptyPiece) {
  const auto b = wav({});
  const std::vector<std::uint8_t> want = {'R', 'I', 'F', 'F', 36, 0, 0, 0,    'W', 'A', 'V', 'E', 'f', 'm', 't',
                                          ' ', 16,  0,   0,   0,  1, 0, 1,    0,   0x80, 0x3e, 0, 0, 0x00, 0x7d,
                                          0,   0,   2,   0,   16, 0, 'd', 'a', 't', 'a', 0,   0,   0,   0};
  EXPECT_EQ(b, want);
}

TEST(Wav, SampleConversion) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float in;
    std::int16_t out;
  } cases[] = {{1.0f, 32767}, {-1.0f, -32767}, {2.0f, 32767}, {-7.0f, -32767}, {nan, 0},
               {0.5f, 16383}, {-0.99999f, -32766}, {0.0f, 0}, {1e-6f, 0}};
  for (const auto& c : cases) {
    const auto b = wav(std::vector<float>{c.in});
    ASSERT_EQ(b.size(), 46u);
    EXPECT_EQ(u32(b, 40), 2u);
    EXPECT_EQ(i16(b, 44), c.out) << c.in;
  }
}

TEST(Wav, SizesOfA120SecondPiece) {
  const auto b = wav(std::vector<float>(1920000, 0.25f));
  EXPECT_EQ(b.size(), 3840044u);
  EXPECT_EQ(u32(b, 4), 3840036u);
  EXPECT_EQ(u32(b, 40), 3840000u);
  EXPECT_EQ(i16(b, 3840042), 8191);
}

}  // namespace
}  // namespace zentar::nube
