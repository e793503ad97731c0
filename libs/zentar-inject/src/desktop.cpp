#include "zentar/inject/desktop.hpp"

#include <mutex>
#include <utility>

#include "zentar/inject/sim.hpp"

namespace zentar::inject {
namespace {
std::mutex g_mutex;
std::shared_ptr<Desktop>& slot() {
  // This build's own desktop: the stand-in, where the macOS settings panes
  // the product knows do not exist.
  static std::shared_ptr<Desktop> d = [] {
    auto sim = std::make_shared<sim::SimDesktop>();
    sim->set_settings_panes(false);
    return std::shared_ptr<Desktop>(std::move(sim));
  }();
  return d;
}
}  // namespace

std::shared_ptr<Desktop> desktop() {
  std::lock_guard lock(g_mutex);
  return slot();
}

std::shared_ptr<Desktop> set_desktop(std::shared_ptr<Desktop> next) {
  std::lock_guard lock(g_mutex);
  return std::exchange(slot(), std::move(next));
}

}  // namespace zentar::inject
