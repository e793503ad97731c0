#pragma once
// The key-tap seam: what the hotkey asks of the system's event tap
// (accessibility trust with an optional prompt, creating a tap with an event
// mask and a callback, enabling it, turning the run loop, sleeping and a
// monotonic clock). On this build the host is the scriptable stand-in of
// sim.hpp.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace zentar::hotkey {

enum class EventType : std::uint32_t {
  LeftMouseDown = 1,
  RightMouseDown = 3,
  KeyDown = 10,
  KeyUp = 11,
  FlagsChanged = 12,
  OtherMouseDown = 25,
  TapDisabledByTimeout = 0xFFFFFFFE,
  TapDisabledByUserInput = 0xFFFFFFFF,
};

// The event types the hotkey listens to.
inline constexpr std::uint64_t EVENT_MASK = 0x2001C0A;

namespace flag {
inline constexpr std::uint64_t SHIFT = 0x20000;
inline constexpr std::uint64_t CONTROL = 0x40000;
inline constexpr std::uint64_t ALTERNATE = 0x80000;
inline constexpr std::uint64_t COMMAND = 0x100000;
}  // namespace flag

namespace keycode {
inline constexpr std::uint32_t ESCAPE = 53;
inline constexpr std::uint32_t RIGHT_COMMAND = 54;
inline constexpr std::uint32_t COMMAND = 55;
inline constexpr std::uint32_t SHIFT = 56;
inline constexpr std::uint32_t CAPS_LOCK = 57;
inline constexpr std::uint32_t OPTION = 58;
inline constexpr std::uint32_t CONTROL = 59;
inline constexpr std::uint32_t RIGHT_SHIFT = 60;
inline constexpr std::uint32_t RIGHT_OPTION = 61;
inline constexpr std::uint32_t RIGHT_CONTROL = 62;
}  // namespace keycode

struct TapEvent {
  EventType type = EventType::KeyDown;
  std::uint32_t key_code = 0;   // keyboard event key code field
  std::uint64_t flags = 0;
  std::int64_t user_data = 0;   // source user-data field
};

// The callback answers whether the event goes on to the applications.
using TapCallback = std::function<bool(const TapEvent&)>;

// An installed tap. Dropping it tears it down: disabled, removed from the run
// loop, invalidated and released.
class Tap {
 public:
  virtual ~Tap() = default;
  virtual void enable(bool on) = 0;
};

class KeyTapHost {
 public:
  virtual ~KeyTapHost() = default;
  // Whether the process is trusted for accessibility; `prompt` asks the
  // system to ask the user when it is not.
  virtual bool trusted(bool prompt) = 0;
  // A tap on the calling thread's run loop, enabled; none when it cannot be
  // made (no permission).
  virtual std::unique_ptr<Tap> create_tap(std::uint64_t mask, TapCallback callback) = 0;
  // Turns the calling thread's run loop for one slice, delivering events to
  // its taps' callbacks.
  virtual void run_loop(std::chrono::milliseconds slice) = 0;
  virtual void sleep(std::chrono::milliseconds duration) = 0;
  virtual std::chrono::steady_clock::time_point now() = 0;
};

// The platform's host: on this build a process-wide stand-in on the real
// clock, trusted, with no events of its own.
std::shared_ptr<KeyTapHost> default_host();

}  // namespace zentar::hotkey
