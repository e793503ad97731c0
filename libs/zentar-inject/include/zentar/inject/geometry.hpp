#pragma once
// Screen rectangles in global points, shared by the accessibility layer, the
// typing desktop and the windows placed over other applications.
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
