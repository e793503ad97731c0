#include "zentar/base/wav.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zentar::base {
namespace {

std::string le(std::uint32_t v, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

std::string wav(std::uint16_t format, std::uint16_t channels, std::uint16_t bits, const std::string& data,
                const std::string& extra_chunk = "") {
  const std::string fmt = "fmt " + le(16, 4) + le(format, 2) + le(channels, 2) + le(16000, 4) +
                          le(16000u * channels * bits / 8, 4) + le(channels * bits / 8, 2) + le(bits, 2);
  const std::string body = "WAVE" + fmt + extra_chunk + "data" + le(static_cast<std::uint32_t>(data.size()), 4) + data;
  return "RIFF" + le(static_cast<std::uint32_t>(body.size()), 4) + body;
}

TEST(Riff, ReadsSixteenBitPcmAndSkipsOtherChunks) {
  const std::string samples = le(1, 2) + le(0xFFFF, 2) + le(0x8000, 2) + le(0x7FFF, 2);
  const auto pcm = parse_wav16(wav(1, 2, 16, samples, "LIST" + le(3, 4) + "abc" + std::string(1, '\0')));
  ASSERT_TRUE(pcm.has_value());
  EXPECT_EQ(pcm->channels, 2);
  EXPECT_EQ(pcm->rate, 16000u);
  EXPECT_EQ(pcm->samples, (std::vector<std::int16_t>{1, -1, -32768, 32767}));
}

TEST(Riff, RefusesOtherFormatsAndDamage) {
  const std::string samples = le(1, 2) + le(2, 2);
  EXPECT_FALSE(parse_wav16(wav(3, 1, 32, samples + samples)));  // float
  EXPECT_FALSE(parse_wav16(wav(1, 1, 8, samples)));
  EXPECT_FALSE(parse_wav16("RIFF"));
  std::string cut = wav(1, 1, 16, samples);
  cut.resize(cut.size() - 1);  // the data chunk claims more than there is
  EXPECT_FALSE(parse_wav16(cut));
  EXPECT_FALSE(parse_wav16(""));
}

}  // namespace
}  // namespace zentar::base
