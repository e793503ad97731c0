// The public resampler that dictation uses too: any rate to 16 kHz, block by
// block, with the filter's state carried across blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "zentar/archivo/resampler.hpp"

using zentar::archivo::Resampler;

namespace {

std::vector<float> tone(std::uint32_t rate, double seconds) {
  std::vector<float> v(static_cast<std::size_t>(rate * seconds));
  for (std::size_t i = 0; i < v.size(); ++i)
    v[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * static_cast<double>(i) / rate));
  return v;
}

TEST(Resampler, SixteenKilohertzPassesThrough) {
  auto r = Resampler::create(16000);
  ASSERT_TRUE(r);
  const auto in = tone(16000, 0.5);
  EXPECT_EQ(r->push(in), in);
  EXPECT_TRUE(r->flush().empty());
  EXPECT_FALSE(Resampler::create(0));
}

TEST(Resampler, RatesOutsideTheSupportedRangeAreRefused) {
  // The high ones would make sherpa-onnx build a filter table of gigabytes.
  for (std::uint32_t rate : {0u, 999u, 768001u, 1000003u, 2147483647u, 4294967295u}) {
    SCOPED_TRACE(rate);
    EXPECT_FALSE(Resampler::create(rate));
  }
  for (std::uint32_t rate : {1000u, 768000u}) {
    SCOPED_TRACE(rate);
    auto r = Resampler::create(rate);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->push(tone(rate, 0.1)).empty());
  }
}

TEST(Resampler, BlocksGiveTheSameOutputAsOneCall) {
  for (std::uint32_t rate : {8000u, 22050u, 44100u, 48000u}) {
    SCOPED_TRACE(rate);
    const auto in = tone(rate, 2.0);
    auto whole = Resampler::create(rate);
    auto blocks = Resampler::create(rate);
    ASSERT_TRUE(whole && blocks);
    EXPECT_EQ(whole->input_rate(), rate);
    auto a = whole->push(in);
    const auto rest = whole->flush();
    a.insert(a.end(), rest.begin(), rest.end());
    std::vector<float> b;
    for (std::size_t at = 0; at < in.size(); at += 1000) {
      const auto out = blocks->push(std::span(in).subspan(at, std::min<std::size_t>(1000, in.size() - at)));
      b.insert(b.end(), out.begin(), out.end());
    }
    const auto tail = blocks->flush();
    b.insert(b.end(), tail.begin(), tail.end());
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 1e-5f) << i;
    EXPECT_NEAR(static_cast<double>(a.size()), 32000.0, 2.0);
  }
}

TEST(Resampler, MovedResamplerKeepsItsState) {
  auto r = Resampler::create(44100);
  ASSERT_TRUE(r);
  const auto in = tone(44100, 1.0);
  auto first = r->push(in);
  Resampler moved = std::move(*r);
  auto rest = moved.flush();
  EXPECT_NEAR(static_cast<double>(first.size() + rest.size()), 16000.0, 2.0);
  EXPECT_FALSE(rest.empty());
}

}  // namespace
