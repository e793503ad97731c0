/*
 * Divides each monitor's position, size and work area by its scale factor to get logical points,
 * finds the monitor under a point, and builds the hidden click-through windows used for overlays.
 */
#include "monitors.hpp"

namespace zentar::desktop::monitors {

namespace {

LogicalMonitor logical(const framework::Monitor& m) {
  // A zero or negative scale counts as 1; e.g. a width of 2880 at scale 2.0 becomes 1440.
  const double s = m.scale_factor > 0 ? m.scale_factor : 1.0;
  return {
      {m.position.x / s, m.position.y / s, m.size.width / s, m.size.height / s},
      {m.work_area.position.x / s, m.work_area.position.y / s, m.work_area.size.width / s,
       m.work_area.size.height / s},
  };
}

bool holds(const bubble::Area& r, double x, double y) {
  // Half-open: a point on the right or bottom edge belongs to the next monitor.
  return r.x <= x && x < r.x + r.width && r.y <= y && y < r.y + r.height;
}

}  // namespace

std::optional<LogicalMonitor> at(const framework::App& app, double x, double y, bool primary_on_error) {
  auto list = app.available_monitors();
  if (!list && !primary_on_error) return std::nullopt;
  if (list) {
    for (const auto& m : *list) {
      const auto l = logical(m);
      if (holds(l.rect, x, y)) return l;
    }
  }
  // Also reached when the list reads but no monitor holds the point.
  auto primary = app.primary_monitor();
  if (!primary || !*primary) return std::nullopt;
  return logical(**primary);
}

std::expected<void, std::string> create_passive_window(framework::App& app, std::string label,
                                                       std::optional<framework::LogicalSize> size) {
  framework::WindowSpec layout;
  layout.label = std::move(label);
  layout.page = "index.html";
  layout.title = "Quenlar";
  if (size) layout.inner_size = *size;
  layout.resizable = false;
  layout.visible = false;
  layout.focused = false;
  layout.focusable = false;
  layout.transparent = true;
  layout.decorations = false;
  layout.always_on_top = true;
  layout.shadow = false;
  auto window = app.create_window(layout);
  // A creation error is returned as is; otherwise the result of making the window ignore the
  // cursor is returned.
  if (!window) return std::unexpected(window.error());
  return window->set_ignore_cursor_events(true);
}

}  // namespace zentar::desktop::monitors
