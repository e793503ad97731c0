#pragma once
// Any input rate to the 16 kHz mono float audio of every pipeline, block by
// block, through sherpa-onnx's linear resampler. The filter's state carries
// over from one block to the next; flush() gives what it still holds.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace zentar::archivo {

inline constexpr std::uint32_t RATE = 16000;

// Input rates we convert. Outside them no real audio exists, and sherpa-onnx's
// filter table grows with the rate (gigabytes for a header's 2^31 - 1 Hz).
inline constexpr std::uint32_t MIN_INPUT_RATE = 1000;
inline constexpr std::uint32_t MAX_INPUT_RATE = 768000;
constexpr bool supported_rate(std::uint32_t rate) { return rate >= MIN_INPUT_RATE && rate <= MAX_INPUT_RATE; }

class Resampler {
 public:
  // Cut-off 0.495 x the smaller rate, 6 zeros. At 16 kHz the samples pass
  // through unchanged. An error (short English text) for a rate outside the
  // supported range or one sherpa-onnx refuses.
  static std::expected<Resampler, std::string> create(std::uint32_t input_rate);

  Resampler(Resampler&& other) noexcept;
  Resampler& operator=(Resampler&& other) noexcept;
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;
  ~Resampler();

  std::uint32_t input_rate() const { return rate_; }
  // The filter cut-off in Hz (7920 for 16 kHz and above).
  static float cutoff(std::uint32_t input_rate);

  // 16 kHz output for the next mono block; may be empty while the filter fills.
  std::vector<float> push(std::span<const float> samples);
  // The remaining output at the end of the stream.
  std::vector<float> flush();

 private:
  Resampler(std::uint32_t rate, const void* handle) : rate_(rate), handle_(handle) {}
  std::vector<float> run(std::span<const float> samples, bool flush);

  std::uint32_t rate_ = RATE;
  const void* handle_ = nullptr;  // sherpa-onnx's resampler; none at 16 kHz
};

}  // namespace zentar::archivo
