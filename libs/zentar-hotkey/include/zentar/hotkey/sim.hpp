#pragma once
// A scriptable stand-in for the system's key tap: key downs and ups with
// macOS key codes, modifier changes, mouse-button downs, the tap disabled by
// time-out or by user input, our own events marked with the own-event tag,
// accessibility trust granted or withdrawn, and a clock that is either real
// or virtual (sleeps and run-loop slices advance it at once). Tests drive it;
// the Linux build uses it as its host.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "zentar/hotkey/tap.hpp"

namespace zentar::hotkey::sim {

struct Scripted {
  TapEvent event;
  std::chrono::milliseconds after{0};  // virtual time before this event
};

TapEvent key_down(std::uint32_t code, std::uint64_t flags = 0);
TapEvent key_up(std::uint32_t code, std::uint64_t flags = 0);
TapEvent flags_changed(std::uint32_t code, std::uint64_t flags);
TapEvent mouse_down(EventType type = EventType::LeftMouseDown, std::uint64_t flags = 0);
TapEvent disabled(EventType why);
// The event as our own typing posts it.
TapEvent own(TapEvent event);

class SimKeyTap : public KeyTapHost {
 public:
  explicit SimKeyTap(bool virtual_clock = true, bool trusted = true);
  ~SimKeyTap() override;

  // --- scripting ---------------------------------------------------------
  void set_trusted(bool trusted);
  // Queued events go to the tap in one run-loop slice, in order; they wait
  // while there is no tap.
  void push(std::vector<Scripted> events);
  void push(TapEvent event);

  // --- reading -----------------------------------------------------------
  int prompts() const;
  // When each tap creation was attempted.
  std::vector<std::chrono::steady_clock::time_point> attempts() const;
  int taps_created() const;
  int taps_alive() const;
  bool tap_enabled() const;
  int enables() const;  // re-enables after creation
  // Events that went on to the applications, and events the tap dropped.
  std::vector<TapEvent> passed() const;
  std::vector<TapEvent> dropped() const;
  std::size_t delivered() const;
  // Bounded real-time wait until `n` events have been delivered.
  bool wait_delivered(std::size_t n, std::chrono::milliseconds limit) const;

  // --- KeyTapHost --------------------------------------------------------
  bool trusted(bool prompt) override;
  std::unique_ptr<Tap> create_tap(std::uint64_t mask, TapCallback callback) override;
  void run_loop(std::chrono::milliseconds slice) override;
  void sleep(std::chrono::milliseconds duration) override;
  std::chrono::steady_clock::time_point now() override;

 private:
  class SimTap;
  friend class SimTap;

  const bool virtual_clock_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::chrono::steady_clock::time_point now_;
  bool trusted_;
  int prompts_ = 0;
  std::vector<std::chrono::steady_clock::time_point> attempts_;
  int created_ = 0;
  int alive_ = 0;
  bool enabled_ = false;
  int enables_ = 0;
  TapCallback callback_;
  std::deque<Scripted> queue_;
  std::vector<TapEvent> passed_;
  std::vector<TapEvent> dropped_;
  std::size_t delivered_ = 0;
};

}  // namespace zentar::hotkey::sim
