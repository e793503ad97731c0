#include "zentar/inject/desktop.hpp"

#include <mutex>
#include <utility>

#include "zentar/inject/sim.hpp"

namespace zentar::inject {
namespace {
std::mutex g_mutex;
std::shared_ptr<Desktop>& slot() {
  static std::shared_ptr<Desktop> d = std::make_shared<sim::SimDesktop>();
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
