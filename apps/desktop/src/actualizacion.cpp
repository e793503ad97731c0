#include "zentar/desktop/actualizacion.hpp"

namespace zentar::desktop::actualizacion {

StandInUpdater::StandInUpdater(std::function<CheckOutcome()> check, std::function<void(const UpdateState&)> announce)
    : check_(std::move(check)), announce_(std::move(announce)) {}

StandInUpdater::~StandInUpdater() { wait_for_checks(); }

void StandInUpdater::check_now() {
  std::lock_guard lock(mutex_);
  if (state_.kind != UpdateKind::UpToDate && state_.kind != UpdateKind::Failed) return;
  ++started_;
  threads_.emplace_back([this] {
    const CheckOutcome outcome = check_();
    UpdateState announced;
    {
      std::lock_guard inner(mutex_);
      if (const auto* offered = std::get_if<Offered>(&outcome)) {
        state_ = UpdateState{UpdateKind::Available, offered->version, offered->notes, {}};
      } else if (const auto* broken = std::get_if<UpdaterUnavailable>(&outcome)) {
        state_ = UpdateState{UpdateKind::Failed, {}, {}, broken->error};
        return;
      } else {
        return;  // nothing offered, or the check failed: the state stays
      }
      announced = state_;
    }
    if (announce_) announce_(announced);
  });
}

UpdateState StandInUpdater::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void StandInUpdater::set_state(UpdateState state) {
  std::lock_guard lock(mutex_);
  state_ = std::move(state);
}

int StandInUpdater::checks_started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

void StandInUpdater::wait_for_checks() {
  std::vector<std::jthread> running;
  {
    std::lock_guard lock(mutex_);
    running.swap(threads_);
  }
  running.clear();  // joins
}

}  // namespace zentar::desktop::actualizacion
