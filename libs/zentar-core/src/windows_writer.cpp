#include "zentar/core/windows_writer.hpp"

namespace zentar::core {

WindowsWriter WindowsWriter::anchor() { return WindowsWriter(inject::FocusGuard::capture()); }

std::expected<void, std::string> WindowsWriter::write(const Action& action) {
  typed_before_failure_ = 0;
  const std::string* text = nullptr;
  if (const auto* type = std::get_if<Action::Type>(&action.step)) {
    text = &type->text;
  } else {
    const auto& replace = std::get<Action::Replace>(action.step);
    if (auto erased = injector_.backspace(replace.erase, guard_); !erased) {
      return std::unexpected(inject::message(erased.error().error));
    }
    text = &replace.text;
  }
  if (auto typed = injector_.type_text(*text, guard_); !typed) {
    typed_before_failure_ = typed.error().done;
    return std::unexpected(inject::message(typed.error().error));
  }
  return {};
}

bool WindowsWriter::focus_ok() { return guard_.still_focused(); }

std::string WindowsWriter::focus_report() { return guard_.report(); }

std::uint64_t WindowsWriter::window_id() const { return guard_.window_id(); }

}  // namespace zentar::core
