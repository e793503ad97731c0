#pragma once
// An application holding a Sidecar, with the "spelling" events it emits.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zentar/desktop/sidecar/sidecar.hpp"

namespace zentar::desktop::sidecar::fixture {

class SpellingApp {
 public:
  SpellingApp() : app(framework::AppConfig{"com.example.sidecar", "Prueba", "1.0.0", {}}) {
    app.manage_new<Sidecar>();
    auto seen = seen_;
    listener_ = app.listen([seen](const framework::Emitted& e) {
      if (e.name != kSpellingEvent || e.target) return;
      std::lock_guard lock(seen->mutex);
      seen->events.push_back(e.payload.get<std::string>());
      seen->changed.notify_all();
    });
  }
  ~SpellingApp() {
    settle();
    app.unlisten(listener_);
  }

  // Switch threads use the test's hooks: none may outlive the test.
  void settle(int left = 0) {
    for (int i = 0; i < 120'000 && sidecar().switches_in_flight() > left; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(sidecar().switches_in_flight(), left);
  }

  Sidecar& sidecar() { return app.state<Sidecar>(); }

  // The events so far, once there are at least `n` (waits at most 120 s).
  std::vector<std::string> events(std::size_t n = 0) {
    std::unique_lock lock(seen_->mutex);
    seen_->changed.wait_for(lock, std::chrono::seconds(120), [&] { return seen_->events.size() >= n; });
    EXPECT_GE(seen_->events.size(), n) << "too few \"spelling\" events";
    return seen_->events;
  }

  framework::App app;

 private:
  struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
  };
  std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
  framework::ListenerId listener_ = 0;
};

}  // namespace zentar::desktop::sidecar::fixture
