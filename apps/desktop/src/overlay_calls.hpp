#pragma once
// The tray, bubble and review calls the dictation engine makes. Interim
// bodies until the tray, bubble and review modules land: they keep the tray
// state, show and hide the windows "bubble" and "review" without activating
// the application, and hand the review's close flag to the slot.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "zentar/framework/app.hpp"
#include "zentar/text/terms.hpp"

namespace zentar::desktop {

namespace tray {
using TrayState = std::uint8_t;  // 0 idle, 1 listening, 2 hotkey paused, 3 unavailable
void set_state(const framework::App& app, TrayState state);
// The last state set.
TrayState shown();
// Sees every state set (tests).
void observe(std::function<void(TrayState)> observer);
}  // namespace tray

namespace bubble {
void show_passive(const framework::Window& window);
void hide_passive(const framework::Window& window);
void hide(const framework::App& app);
// Shows the bubble and keeps it until `stop` is set.
std::thread follow(const framework::App& app, std::shared_ptr<std::atomic<bool>> stop);
}  // namespace bubble

namespace review {
struct Review {
  std::shared_ptr<std::atomic<bool>> close;
};
Review start(const framework::App& app, std::string text, std::vector<text::TermHit> hits, std::size_t typed_chars);
}  // namespace review

}  // namespace zentar::desktop
