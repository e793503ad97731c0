#include "samples.hpp"

#include <cmath>

namespace zentar::audio {

float level(std::span<const float> samples) {
  if (samples.empty()) return 0.0f;
  float sum = 0.0f;
  for (float s : samples) sum += s * s;
  return std::sqrt(sum / static_cast<float>(samples.size()));
}

std::optional<SampleType> sample_type(SampleFormat format) {
  switch (format) {
    case SampleFormat::I16: return SampleType::I16;
    case SampleFormat::I32: return SampleType::I32;
    case SampleFormat::U16: return SampleType::U16;
    case SampleFormat::F32: return SampleType::F32;
    default: return std::nullopt;
  }
}

}  // namespace zentar::audio
