#pragma once
// The global hotkey chord: two keys that must both go down within a short
// window of each other, held together, and released. A pure state machine fed
// key change by key change with time stamps; no clock of its own.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>

namespace zentar::hotkey {

enum class ChordEvent : std::uint8_t { Pressed, Released, Escape };

struct KeyChange {
  std::uint32_t key = 0;
  bool down = false;
  friend bool operator==(const KeyChange&, const KeyChange&) = default;
};

struct Idle {
  friend bool operator==(const Idle&, const Idle&) = default;
};
struct FirstDown {
  std::uint32_t key = 0;
  std::uint64_t at_ms = 0;
  friend bool operator==(const FirstDown&, const FirstDown&) = default;
};
struct Held {
  friend bool operator==(const Held&, const Held&) = default;
};
struct Releasing {
  std::uint32_t key = 0;  // the chord key still down
  friend bool operator==(const Releasing&, const Releasing&) = default;
};
struct Aborted {
  friend bool operator==(const Aborted&, const Aborted&) = default;
};
using ChordPhase = std::variant<Idle, FirstDown, Held, Releasing, Aborted>;

struct Pass {
  friend bool operator==(const Pass&, const Pass&) = default;
};
struct Swallow {
  friend bool operator==(const Swallow&, const Swallow&) = default;
};
// Key changes to deliver in place of the current event, in order: one or
// two entries, kept inline so that the detector never allocates.
struct Replay {
  std::array<KeyChange, 2> changes{};
  std::uint8_t count = 0;
  std::span<const KeyChange> keys() const { return {changes.data(), count}; }
  friend bool operator==(const Replay& a, const Replay& b) {
    return std::ranges::equal(a.keys(), b.keys());
  }
};
using Decision = std::variant<Pass, Swallow, Replay>;

class ChordDetector {
 public:
  ChordDetector(std::uint32_t key_a, std::uint32_t key_b, std::uint64_t window_ms)
      : key_a(key_a), key_b(key_b), window_ms(window_ms) {}

  std::pair<Decision, std::optional<ChordEvent>> on_key(std::uint32_t key, bool down, std::uint64_t now_ms);

  // Another key was typed while the chord was held: true when the chord
  // ended here and `Released` is due.
  bool abort();
  // The chord's modifiers are no longer both down, the tap was disabled or
  // removed: `Released` when a held chord ended here.
  std::optional<ChordEvent> end_chord();

  std::uint32_t key_a;
  std::uint32_t key_b;
  std::uint64_t window_ms;
  ChordPhase phase = Idle{};

 private:
  bool is_chord(std::uint32_t key) const { return key == key_a || key == key_b; }
  std::uint32_t other(std::uint32_t key) const { return key == key_a ? key_b : key_a; }
};

}  // namespace zentar::hotkey
