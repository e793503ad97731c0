#include "zentar/hotkey/hook.hpp"

#include <array>
#include <system_error>
#include <utility>

#include "zentar/hotkey/sim.hpp"
#include "zentar/inject/own_event.hpp"

namespace zentar::hotkey {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds SLICE = 250ms;
constexpr std::chrono::seconds RETRY = 1s;

struct Modifier {
  std::uint32_t code;
  std::uint32_t fed_as;
  std::uint64_t mask;
};

// Right-hand keys are fed as their left-hand codes and read from the
// device-independent flag, so a modifier counts as down while either key is.
constexpr std::array<Modifier, 8> MODIFIERS = {{
    {keycode::RIGHT_COMMAND, keycode::COMMAND, flag::COMMAND},
    {keycode::COMMAND, keycode::COMMAND, flag::COMMAND},
    {keycode::SHIFT, keycode::SHIFT, flag::SHIFT},
    {keycode::OPTION, keycode::OPTION, flag::ALTERNATE},
    {keycode::CONTROL, keycode::CONTROL, flag::CONTROL},
    {keycode::RIGHT_SHIFT, keycode::SHIFT, flag::SHIFT},
    {keycode::RIGHT_OPTION, keycode::OPTION, flag::ALTERNATE},
    {keycode::RIGHT_CONTROL, keycode::CONTROL, flag::CONTROL},
}};

void count_input() { USER_INPUT_EVENTS.fetch_add(1, std::memory_order_relaxed); }

void tap_thread(std::shared_ptr<KeyTapHost> host, base::Sender<ChordEvent> tx,
                std::shared_ptr<std::atomic<bool>> stop, std::uint32_t key_a, std::uint32_t key_b,
                std::uint64_t window_ms) {
  TapState state{ChordDetector(key_a, key_b, window_ms), std::move(tx), nullptr, host.get(), std::nullopt};
  std::unique_ptr<Tap> tap;
  const auto tear_down = [&] {
    state.tap = nullptr;
    tap.reset();
  };
  std::optional<std::chrono::steady_clock::time_point> last_attempt;
  bool prompted = false;
  while (!stop->load(std::memory_order_acquire)) {
    if (tap) {
      if (host->trusted(false)) {
        host->run_loop(SLICE);
        continue;
      }
      // The user withdrew the accessibility permission.
      tear_down();
      LISTENING.store(false, std::memory_order_release);
      end_chord(state);
    }
    const auto now = host->now();
    if (last_attempt && now - *last_attempt < RETRY) {
      host->sleep(SLICE);
      continue;
    }
    last_attempt = now;
    if (!prompted) {
      prompted = true;
      host->trusted(true);
    }
    tap = host->create_tap(EVENT_MASK, [&state](const TapEvent& e) { return tap_callback(state, e); });
    state.tap = tap.get();
    LISTENING.store(tap != nullptr, std::memory_order_release);
    if (tap) {
      host->run_loop(SLICE);
    } else {
      host->sleep(SLICE);
    }
  }
  if (tap) tear_down();
  LISTENING.store(false, std::memory_order_release);
}

}  // namespace

bool listening() { return LISTENING.load(std::memory_order_acquire); }

void feed(TapState& state, std::uint32_t key_code, bool down) {
  const auto now = state.host->now();
  if (!state.monotonic) state.monotonic = now;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - *state.monotonic).count();
  const std::uint64_t stamp = elapsed < 0 ? 0 : static_cast<std::uint64_t>(elapsed);
  // This tap never holds keys back, so the decision is not used.
  const auto event = state.detector.on_key(key_code, down, stamp).second;
  if (event) state.events.send(*event);
}

void end_chord(TapState& state) {
  if (const auto event = state.detector.end_chord()) state.events.send(*event);
}

bool tap_callback(TapState& state, const TapEvent& event) {
  if (event.type == EventType::TapDisabledByTimeout || event.type == EventType::TapDisabledByUserInput) {
    if (state.tap) state.tap->enable(true);
    end_chord(state);
    return true;
  }
  // Our own typing never disturbs a held chord.
  if (event.user_data == static_cast<std::int64_t>(inject::OWN_EVENT_TAG)) return true;

  bool pass = true;
  switch (event.type) {
    case EventType::LeftMouseDown:
    case EventType::RightMouseDown:
    case EventType::OtherMouseDown:
      count_input();
      break;
    case EventType::KeyDown:
    case EventType::KeyUp: {
      const bool down = event.type == EventType::KeyDown;
      if (event.key_code == keycode::ESCAPE && ESCAPE_CAPTURE.load(std::memory_order_acquire)) {
        if (down) state.events.send(ChordEvent::Escape);
        pass = false;
        break;
      }
      if (down && state.detector.abort()) state.events.send(ChordEvent::Released);
      feed(state, event.key_code, down);
      count_input();
      break;
    }
    case EventType::FlagsChanged: {
      const Modifier* m = nullptr;
      for (const auto& candidate : MODIFIERS)
        if (candidate.code == event.key_code) m = &candidate;
      if (m) {
        feed(state, m->fed_as, (event.flags & m->mask) != 0);
        if (m->fed_as != keycode::OPTION && m->fed_as != keycode::CONTROL) count_input();
      } else {
        feed(state, event.key_code, false);
        count_input();
      }
      break;
    }
    default:
      break;
  }
  constexpr std::uint64_t chord_flags = flag::CONTROL | flag::ALTERNATE;
  if ((event.flags & chord_flags) != chord_flags) end_chord(state);
  return pass;
}

std::expected<HotkeyHook, std::string> HotkeyHook::install(std::uint32_t key_a, std::uint32_t key_b,
                                                          std::uint64_t window_ms) {
  return install(default_host(), key_a, key_b, window_ms);
}

std::expected<HotkeyHook, std::string> HotkeyHook::install(std::shared_ptr<KeyTapHost> host, std::uint32_t key_a,
                                                          std::uint32_t key_b, std::uint64_t window_ms) {
  auto [tx, rx] = base::Channel<ChordEvent>::open();
  HotkeyHook hook;
  hook.events = std::move(rx);
  hook.stop_ = std::make_shared<std::atomic<bool>>(false);
  try {
    hook.thread_ = std::thread(
        [host = std::move(host), tx = std::move(tx), stop = hook.stop_, key_a, key_b, window_ms]() mutable {
          // A failure of the tap thread must not end the program; the hook
          // then simply never listens.
          try {
            tap_thread(std::move(host), std::move(tx), std::move(stop), key_a, key_b, window_ms);
          } catch (...) {
            LISTENING.store(false, std::memory_order_release);
          }
        });
  } catch (const std::system_error&) {
    return std::unexpected(std::string("failed to spawn thread"));
  }
  return hook;
}

void HotkeyHook::stop() {
  if (stop_) stop_->store(true, std::memory_order_release);
  if (thread_.joinable()) thread_.join();
}

HotkeyHook& HotkeyHook::operator=(HotkeyHook&& other) noexcept {
  if (this != &other) {
    stop();
    events = std::move(other.events);
    stop_ = std::move(other.stop_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

HotkeyHook::~HotkeyHook() { stop(); }

std::shared_ptr<KeyTapHost> default_host() {
  static const std::shared_ptr<KeyTapHost> host = std::make_shared<sim::SimKeyTap>(false, true);
  return host;
}

}  // namespace zentar::hotkey
