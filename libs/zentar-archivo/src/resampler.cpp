#include "zentar/archivo/resampler.hpp"

#include <algorithm>
#include <utility>

#include "sherpa.hpp"
#include "zentar/base/zero.hpp"

namespace zentar::archivo {
namespace {

const SherpaOnnxLinearResampler* as_sherpa(const void* p) { return static_cast<const SherpaOnnxLinearResampler*>(p); }

}  // namespace

float Resampler::cutoff(std::uint32_t input_rate) {
  return 0.495f * static_cast<float>(std::min(input_rate, RATE));
}

std::expected<Resampler, std::string> Resampler::create(std::uint32_t input_rate) {
  if (!supported_rate(input_rate)) return std::unexpected("sample rate out of range");
  if (input_rate == RATE) return Resampler(input_rate, nullptr);
  const auto rate = static_cast<std::int32_t>(input_rate);
  const SherpaOnnxLinearResampler* handle = nullptr;
  try {
    handle = SherpaOnnxCreateLinearResampler(rate, static_cast<std::int32_t>(RATE), cutoff(input_rate), 6);
  } catch (...) {
    handle = nullptr;
  }
  if (handle == nullptr) return std::unexpected("sherpa-onnx refused the resampler");
  return Resampler(input_rate, handle);
}

Resampler::Resampler(Resampler&& other) noexcept : rate_(other.rate_), handle_(std::exchange(other.handle_, nullptr)) {}

Resampler& Resampler::operator=(Resampler&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) SherpaOnnxDestroyLinearResampler(as_sherpa(handle_));
    rate_ = other.rate_;
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

Resampler::~Resampler() {
  if (handle_ != nullptr) SherpaOnnxDestroyLinearResampler(as_sherpa(handle_));
}

std::vector<float> Resampler::run(std::span<const float> samples, bool flush) {
  if (handle_ == nullptr) return {samples.begin(), samples.end()};
  std::vector<float> out;
  std::size_t at = 0;
  // sherpa-onnx counts samples in 32 bits.
  constexpr std::size_t chunk = 1u << 24;
  do {
    const std::size_t n = std::min(chunk, samples.size() - at);
    const bool last = at + n == samples.size();
    const SherpaOnnxResampleOut* r = nullptr;
    try {
      r = SherpaOnnxLinearResamplerResample(as_sherpa(handle_), samples.data() + at, static_cast<std::int32_t>(n),
                                            flush && last ? 1 : 0);
    } catch (...) {
      r = nullptr;
    }
    if (r != nullptr) {
      if (r->samples != nullptr && r->n > 0) {
        out.insert(out.end(), r->samples, r->samples + r->n);
        base::zero_bytes(const_cast<float*>(r->samples), static_cast<std::size_t>(r->n) * sizeof(float));
      }
      SherpaOnnxLinearResamplerResampleFree(r);
    }
    at += n;
  } while (at < samples.size());
  return out;
}

std::vector<float> Resampler::push(std::span<const float> samples) { return run(samples, false); }

std::vector<float> Resampler::flush() { return run({}, true); }

}  // namespace zentar::archivo
