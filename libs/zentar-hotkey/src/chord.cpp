#include "zentar/hotkey/chord.hpp"

namespace zentar::hotkey {
namespace {
Replay replay(KeyChange first) { return Replay{{first, KeyChange{}}, 1}; }
Replay replay(KeyChange first, KeyChange second) { return Replay{{first, second}, 2}; }
}  // namespace

std::pair<Decision, std::optional<ChordEvent>> ChordDetector::on_key(std::uint32_t key, bool down,
                                                                    std::uint64_t now_ms) {
  const bool chord = is_chord(key);
  if (std::holds_alternative<Idle>(phase)) {
    if (down && chord) {
      phase = FirstDown{key, now_ms};
      return {Swallow{}, std::nullopt};
    }
    return {Pass{}, std::nullopt};
  }
  if (const auto* first = std::get_if<FirstDown>(&phase)) {
    const FirstDown f = *first;
    const std::uint64_t elapsed = now_ms < f.at_ms ? 0 : now_ms - f.at_ms;
    const KeyChange held_back{f.key, true};
    if (elapsed <= window_ms) {
      if (down && key == f.key) return {Swallow{}, std::nullopt};
      if (down && key == other(f.key) && chord) {
        phase = Held{};
        return {Swallow{}, ChordEvent::Pressed};
      }
      phase = Idle{};
      return {replay(held_back, KeyChange{key, down}), std::nullopt};
    }
    // Too late: the held-back down goes out first and the change is taken as
    // in Idle, except that what Idle would pass is replayed after it.
    if (down && chord) {
      phase = FirstDown{key, now_ms};
      return {replay(held_back), std::nullopt};
    }
    phase = Idle{};
    return {replay(held_back, KeyChange{key, down}), std::nullopt};
  }
  if (std::holds_alternative<Held>(phase)) {
    if (!chord) return {Pass{}, std::nullopt};
    if (down) return {Swallow{}, std::nullopt};
    phase = Releasing{other(key)};
    return {Swallow{}, ChordEvent::Released};
  }
  if (const auto* releasing = std::get_if<Releasing>(&phase)) {
    if (key != releasing->key) return {Pass{}, std::nullopt};
    if (down) return {Swallow{}, std::nullopt};
    phase = Idle{};
    return {Swallow{}, std::nullopt};
  }
  // Aborted.
  if (!chord) return {Pass{}, std::nullopt};
  if (!down) phase = Releasing{other(key)};
  return {Swallow{}, std::nullopt};
}

bool ChordDetector::abort() {
  if (!std::holds_alternative<Held>(phase)) return false;
  phase = Aborted{};
  return true;
}

std::optional<ChordEvent> ChordDetector::end_chord() {
  if (std::holds_alternative<Aborted>(phase)) {
    phase = Idle{};
  } else if (std::holds_alternative<Held>(phase)) {
    phase = Idle{};
    return ChordEvent::Released;
  }
  return std::nullopt;
}

}  // namespace zentar::hotkey
