#pragma once
// Standard base64 ("+" and "/", "=" padding required) decoding.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zentar::base {

// None when `text` is not whole, padded standard base64.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace zentar::base
