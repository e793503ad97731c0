#pragma once
// The writer of the desktop platform: types into the application and control
// that had the focus when it was anchored, through the synthetic keyboard.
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

 private:
  explicit WindowsWriter(inject::FocusGuard guard) : guard_(std::move(guard)) {}

  inject::FocusGuard guard_;
  inject::Injector injector_{};  // no pauses, whole pieces per event
};

}  // namespace zentar::core
