#pragma once
// The two conversions around every server transcription: a piece of 16 kHz
// audio to WAV bytes, and the server's text tidied for the piece's length.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zentar::nube {

// A canonical 44-byte-header WAV file, 16 kHz mono 16-bit PCM; values are
// clamped to [-1, 1], scaled by 32767 and truncated (NaN gives 0).
std::vector<std::uint8_t> wav(std::span<const float> samples);

// A point between digits becomes a decimal comma where it reads as a decimal
// point: "36.8" -> "36,8", "0.125" -> "0,125"; "1.500" and "1.2.3" stay.
std::string decimal_commas(std::string_view text);

// Trimmed, decimal commas, single blanks, and at most ceil(6 * seconds + 4)
// words.
std::string clean(std::string_view text, double seconds);

}  // namespace zentar::nube
