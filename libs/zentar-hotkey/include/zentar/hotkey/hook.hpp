#pragma once
// The system-wide hotkey: a tap thread turns the keyboard events it sees into
// key changes for the chord detector and sends chord events over a channel.
// The tap observes and never holds keys back, except an Escape captured for
// the review overlay.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "zentar/base/channel.hpp"
#include "zentar/hotkey/chord.hpp"
#include "zentar/hotkey/tap.hpp"

namespace zentar::hotkey {

// Whether a tap is created and enabled; written only by the tap thread.
inline std::atomic<bool> LISTENING{false};
// Set while the review overlay wants the Escape key.
inline std::atomic<bool> ESCAPE_CAPTURE{false};
// The user's own key and mouse-button input, counted by the tap.
inline std::atomic<std::uint64_t> USER_INPUT_EVENTS{0};

bool listening();

// What the tap thread keeps for itself; the callback and `feed` borrow it.
struct TapState {
  ChordDetector detector;
  base::Sender<ChordEvent> events;
  Tap* tap = nullptr;
  KeyTapHost* host = nullptr;
  std::optional<std::chrono::steady_clock::time_point> monotonic;
};

// One event seen by the tap; false drops it.
bool tap_callback(TapState& state, const TapEvent& event);
void feed(TapState& state, std::uint32_t key_code, bool down);
void end_chord(TapState& state);

class HotkeyHook {
 public:
  static std::expected<HotkeyHook, std::string> install(std::uint32_t key_a, std::uint32_t key_b,
                                                       std::uint64_t window_ms);
  static std::expected<HotkeyHook, std::string> install(std::shared_ptr<KeyTapHost> host, std::uint32_t key_a,
                                                       std::uint32_t key_b, std::uint64_t window_ms);

  HotkeyHook(HotkeyHook&&) noexcept = default;
  HotkeyHook& operator=(HotkeyHook&& other) noexcept;
  ~HotkeyHook();

  base::Receiver<ChordEvent> events;

 private:
  HotkeyHook() = default;
  void stop();

  std::shared_ptr<std::atomic<bool>> stop_;
  std::thread thread_;
};

}  // namespace zentar::hotkey
