#pragma once
// A piece of 16 kHz audio as the WAV bytes the server transcribes.
#include <cstdint>
#include <span>
#include <vector>

#include "zentar/base/wav.hpp"

namespace zentar::nube {

// A canonical 44-byte-header WAV file, 16 kHz mono 16-bit PCM; values are
// clamped to [-1, 1], scaled by 32767 and truncated (NaN gives 0).
inline std::vector<std::uint8_t> wav(std::span<const float> samples) { return base::encode_wav16(samples, 16000); }

}  // namespace zentar::nube
