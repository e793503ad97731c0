#pragma once
// What a typing target offers: perform an action, and tell whether the focus
// captured when it was anchored still holds.
#include <expected>
#include <string>

#include "zentar/core/action.hpp"

namespace zentar::core::service {

class Writer {
 public:
  virtual ~Writer() = default;
  // The error is the display text of the first step that failed; an erase
  // that fails types nothing.
  virtual std::expected<void, std::string> write(const Action& action) = 0;
  virtual bool focus_ok() = 0;
};

}  // namespace zentar::core::service
