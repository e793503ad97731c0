#pragma once
// The monitor under a point, in logical points, as the bubble and the review
// overlay both choose it.
#include <optional>

#include "zentar/desktop/bubble.hpp"
#include "zentar/framework/app.hpp"

namespace zentar::desktop::monitors {

struct LogicalMonitor {
  bubble::Area rect;  // position and size
  bubble::Area work;  // without the menu bar and the Dock
};

// The first monitor, in the framework's order, whose rectangle holds the
// point (left and top edges inclusive), else the primary monitor. When the
// monitor list cannot be read: none, or the primary monitor with
// `primary_on_error`.
std::optional<LogicalMonitor> at(const framework::App& app, double x, double y, bool primary_on_error);

}  // namespace zentar::desktop::monitors
