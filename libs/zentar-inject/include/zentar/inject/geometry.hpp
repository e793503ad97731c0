#pragma once
#include <compare>

namespace zentar::inject {

// Global screen points, origin at the top-left corner of the main display,
// y growing downwards.
struct ScreenRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

}  // namespace zentar::inject
