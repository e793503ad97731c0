#pragma once
// Keys that order floating-point values as IEEE totalOrder does, so a NaN
// cannot upset a sort or a comparison.
#include <bit>
#include <cstdint>

namespace zentar::archivo {

inline std::int32_t total_key(float f) {
  const auto i = std::bit_cast<std::int32_t>(f);
  return i < 0 ? i ^ 0x7fffffff : i;
}

inline std::int64_t total_key(double d) {
  const auto i = std::bit_cast<std::int64_t>(d);
  return i < 0 ? i ^ 0x7fffffffffffffff : i;
}

}  // namespace zentar::archivo
