#pragma once
// What the bubble and the review overlay share: the monitor under a point, in
// logical points, and how their passive windows are built.
#include <expected>
#include <optional>
#include <string>

#include "zentar/desktop/dictation/bubble.hpp"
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

// Builds a hidden, transparent, undecorated, always-on-top window that never
// takes the focus and lets clicks through.
std::expected<void, std::string> create_passive_window(framework::App& app, std::string label,
                                                       std::optional<framework::LogicalSize> size);

}  // namespace zentar::desktop::monitors
