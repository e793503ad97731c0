#pragma once
// Speech fixtures made at test time: Spanish speech from espeak-ng and noise
// from sox, as 16 kHz mono float samples.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zentar::test_support {

// Runs a command line; true when it exited with 0.
bool run(const std::string& command);

// 16-bit PCM WAV to floats in [-1, 1] (channels averaged); none when unreadable.
std::optional<std::vector<float>> read_wav16(const std::filesystem::path& path);

// The text spoken by espeak-ng ("es"), resampled by sox to 16 kHz mono and
// padded with `before` and `after` seconds of digital silence.
std::optional<std::vector<float>> spoken(const std::filesystem::path& dir, const std::string& text, double before,
                                         double after);

// sox noise ("whitenoise", "pinknoise", "brownnoise") at the given amplitude.
std::optional<std::vector<float>> noise(const std::filesystem::path& dir, const std::string& kind, double seconds,
                                        double amplitude);

}  // namespace zentar::test_support
