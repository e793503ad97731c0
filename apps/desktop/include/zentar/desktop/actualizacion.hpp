#pragma once
// What the server client needs of the self-updater: starting one update check
// now, unless one is already under way or an update is already at hand.
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace zentar::desktop::actualizacion {

enum class UpdateKind { UpToDate, Available, Downloading, Installing, Failed };

struct UpdateState {
  UpdateKind kind = UpdateKind::UpToDate;
  std::string version;  // Available
  std::string notes;    // Available
  std::string error;    // Failed
};

// Contract: shared by the server client and the application, callable from
// any thread.
class SelfUpdate {
 public:
  virtual ~SelfUpdate() = default;
  // Returns at once and never fails towards its caller.
  virtual void check_now() = 0;
};

// Outcomes of one update check.
struct Offered {
  std::string version;
  std::string notes;
};
struct NothingOffered {};
struct CheckFailed {};
struct UpdaterUnavailable {
  std::string error;
};
using CheckOutcome = std::variant<Offered, NothingOffered, CheckFailed, UpdaterUnavailable>;

// A stand-in self-updater whose one check is a given function; it keeps the
// state rules of the real one (a check starts only from up-to-date or failed).
// Contract: callable from any thread; each check runs on a thread of its own,
// joined by wait_for_checks() and the destructor; `announce` runs there.
class StandInUpdater : public SelfUpdate {
 public:
  explicit StandInUpdater(std::function<CheckOutcome()> check,
                          std::function<void(const UpdateState&)> announce = {});
  ~StandInUpdater() override;  // waits for the checks it started
  StandInUpdater(const StandInUpdater&) = delete;
  StandInUpdater& operator=(const StandInUpdater&) = delete;

  void check_now() override;
  UpdateState state() const;
  void set_state(UpdateState state);
  int checks_started() const;
  void wait_for_checks();

 private:
  std::function<CheckOutcome()> check_;
  std::function<void(const UpdateState&)> announce_;
  mutable std::mutex mutex_;
  UpdateState state_;
  int started_ = 0;
  std::vector<std::jthread> threads_;
};

}  // namespace zentar::desktop::actualizacion
