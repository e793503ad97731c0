#pragma once
// The tag every synthetic keyboard event of ours carries in its source
// user-data field, so that our own key tap lets it pass untouched.
#include <cstdint>

namespace zentar::inject {

// "ZNTR" in ASCII.
inline constexpr std::uint32_t OWN_EVENT_TAG = 0x5A4E5452u;

}  // namespace zentar::inject
