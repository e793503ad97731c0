#include "zentar/hotkey/sim.hpp"

#include <thread>

#include "zentar/inject/own_event.hpp"

namespace zentar::hotkey::sim {

TapEvent key_down(std::uint32_t code, std::uint64_t flags) { return TapEvent{EventType::KeyDown, code, flags, 0}; }
TapEvent key_up(std::uint32_t code, std::uint64_t flags) { return TapEvent{EventType::KeyUp, code, flags, 0}; }
TapEvent flags_changed(std::uint32_t code, std::uint64_t flags) {
  return TapEvent{EventType::FlagsChanged, code, flags, 0};
}
TapEvent mouse_down(EventType type, std::uint64_t flags) { return TapEvent{type, 0, flags, 0}; }
TapEvent disabled(EventType why) { return TapEvent{why, 0, 0, 0}; }
TapEvent own(TapEvent event) {
  event.user_data = static_cast<std::int64_t>(inject::OWN_EVENT_TAG);
  return event;
}

class SimKeyTap::SimTap : public Tap {
 public:
  explicit SimTap(SimKeyTap& host) : host_(host) {}
  ~SimTap() override {
    std::lock_guard lock(host_.mutex_);
    host_.enabled_ = false;
    host_.callback_ = nullptr;
    --host_.alive_;
    host_.changed_.notify_all();
  }
  void enable(bool on) override {
    std::lock_guard lock(host_.mutex_);
    host_.enabled_ = on;
    if (on) ++host_.enables_;
  }

 private:
  SimKeyTap& host_;
};

SimKeyTap::SimKeyTap(bool virtual_clock, bool trusted)
    : virtual_clock_(virtual_clock), now_(std::chrono::steady_clock::now()), trusted_(trusted) {}

SimKeyTap::~SimKeyTap() = default;

void SimKeyTap::set_trusted(bool trusted) {
  std::lock_guard lock(mutex_);
  trusted_ = trusted;
}

void SimKeyTap::push(std::vector<Scripted> events) {
  std::lock_guard lock(mutex_);
  for (auto& e : events) queue_.push_back(e);
}

void SimKeyTap::push(TapEvent event) { push(std::vector<Scripted>{Scripted{event, {}}}); }

int SimKeyTap::prompts() const {
  std::lock_guard lock(mutex_);
  return prompts_;
}

std::vector<std::chrono::steady_clock::time_point> SimKeyTap::attempts() const {
  std::lock_guard lock(mutex_);
  return attempts_;
}

int SimKeyTap::taps_created() const {
  std::lock_guard lock(mutex_);
  return created_;
}

int SimKeyTap::taps_alive() const {
  std::lock_guard lock(mutex_);
  return alive_;
}

bool SimKeyTap::tap_enabled() const {
  std::lock_guard lock(mutex_);
  return enabled_;
}

int SimKeyTap::enables() const {
  std::lock_guard lock(mutex_);
  return enables_;
}

std::vector<TapEvent> SimKeyTap::passed() const {
  std::lock_guard lock(mutex_);
  return passed_;
}

std::vector<TapEvent> SimKeyTap::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

std::size_t SimKeyTap::delivered() const {
  std::lock_guard lock(mutex_);
  return delivered_;
}

bool SimKeyTap::wait_delivered(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return delivered_ >= n; });
}

bool SimKeyTap::trusted(bool prompt) {
  std::lock_guard lock(mutex_);
  if (prompt) ++prompts_;
  return trusted_;
}

std::unique_ptr<Tap> SimKeyTap::create_tap(std::uint64_t mask, TapCallback callback) {
  std::lock_guard lock(mutex_);
  attempts_.push_back(now_);
  if (!trusted_ || mask == 0) return nullptr;
  ++created_;
  ++alive_;
  enabled_ = true;
  callback_ = std::move(callback);
  changed_.notify_all();
  return std::make_unique<SimTap>(*this);
}

void SimKeyTap::run_loop(std::chrono::milliseconds slice) {
  std::deque<Scripted> batch;
  TapCallback callback;
  {
    std::lock_guard lock(mutex_);
    if (callback_) {
      batch.swap(queue_);
      callback = callback_;
    }
  }
  for (const Scripted& s : batch) {
    bool seen = false;
    {
      std::lock_guard lock(mutex_);
      if (virtual_clock_) now_ += s.after;
      const bool disabling =
          s.event.type == EventType::TapDisabledByTimeout || s.event.type == EventType::TapDisabledByUserInput;
      if (disabling) enabled_ = false;
      seen = enabled_ || disabling;
    }
    // A disabled tap sees nothing: the event goes straight on.
    const bool pass = seen ? callback(s.event) : true;
    std::lock_guard lock(mutex_);
    (pass ? passed_ : dropped_).push_back(s.event);
    ++delivered_;
    changed_.notify_all();
  }
  sleep(slice);
}

void SimKeyTap::sleep(std::chrono::milliseconds duration) {
  if (!virtual_clock_) {
    std::this_thread::sleep_for(duration);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    now_ += duration;
  }
  // Lets the test's thread run; virtual time does not depend on it.
  std::this_thread::sleep_for(std::chrono::microseconds(200));
}

std::chrono::steady_clock::time_point SimKeyTap::now() {
  if (!virtual_clock_) return std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  return now_;
}

}  // namespace zentar::hotkey::sim
