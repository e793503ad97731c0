#pragma once
// The writer of the desktop platform: types into the application and control
// that had the focus when it was anchored, through the synthetic keyboard.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

#include "zentar/core/service.hpp"
#include "zentar/inject/typing.hpp"

namespace zentar::core {

class WindowsWriter : public service::Writer {
 public:
  // Captures the current focus; call before anything is recorded or typed.
  static WindowsWriter anchor();

  // Type: types the text. Replace: erases, then types; when erasing fails
  // nothing is typed. The error is the display text of the typing error.
  std::expected<void, std::string> write(const Action& action) override;
  bool focus_ok() override;
  // Where the focus went, for the session log.
  std::string focus_report();
  // The anchored window's identity, to recognise it at the next dictation.
  std::uint64_t window_id() const;
  // After a failed write: how many bytes of the action's text were typed
  // before it stopped, so a retry types only the rest.
  std::size_t typed_before_failure() const { return typed_before_failure_; }

 private:
  explicit WindowsWriter(inject::FocusGuard guard) : guard_(std::move(guard)) {}

  inject::FocusGuard guard_;
  inject::Injector injector_{};  // no pauses, whole pieces per event
  std::size_t typed_before_failure_ = 0;
};

}  // namespace zentar::core
