#include <cmath>

#include "app_shared.hpp"

namespace zentar::framework {

namespace {

using Result = std::expected<void, std::string>;

PhysicalSize outer_of(const WindowState& w) {
  return {w.inner_size.width + w.decoration.width, w.inner_size.height + w.decoration.height};
}

bool holds(const Monitor& m, double x, double y) {
  return x >= m.position.x && y >= m.position.y && x < m.position.x + static_cast<double>(m.size.width) &&
         y < m.position.y + static_cast<double>(m.size.height);
}

std::int32_t round_to_int(double v) { return static_cast<std::int32_t>(std::lround(v)); }
std::uint32_t round_to_size(double v) { return static_cast<std::uint32_t>(std::lround(std::max(0.0, v))); }

std::optional<Monitor> monitor_of(const std::vector<Monitor>& monitors, const WindowState& w) {
  const auto outer = outer_of(w);
  const double cx = w.position.x + outer.width / 2.0;
  const double cy = w.position.y + outer.height / 2.0;
  for (const auto& m : monitors)
    if (holds(m, cx, cy)) return m;
  return std::nullopt;
}

}  // namespace

#define ZF_UPDATE(op, ...) app_->desktop->update_window(label_, op, [&](WindowState & w) __VA_ARGS__)

Result Window::show() const {
  return ZF_UPDATE("show", { w.visible = true; });
}
Result Window::hide() const {
  return ZF_UPDATE("hide", {
    w.visible = false;
    w.focused = false;
    w.passive = false;
  });
}
Result Window::minimize() const {
  return ZF_UPDATE("minimize", {
    w.minimized = true;
    w.focused = false;
  });
}
Result Window::unminimize() const {
  return ZF_UPDATE("unminimize", { w.minimized = false; });
}
Result Window::set_focus() const {
  return ZF_UPDATE("set_focus", {
    if (w.layout.focusable && w.visible && !w.minimized) w.focused = true;
  });
}
Result Window::set_title(std::string_view title) const {
  return ZF_UPDATE("set_title", { w.title = std::string(title); });
}
Result Window::set_ignore_cursor_events(bool ignore) const {
  return ZF_UPDATE("set_ignore_cursor_events", { w.ignore_cursor_events = ignore; });
}
Result Window::show_passive() const {
  return ZF_UPDATE("show_passive", {
    w.visible = true;
    w.passive = true;
  });
}
Result Window::hide_passive() const {
  return ZF_UPDATE("hide_passive", {
    w.visible = false;
    w.passive = false;
  });
}

std::expected<std::string, std::string> Window::title() const {
  auto w = app_->desktop->window(label_);
  if (!w) return std::unexpected(w.error());
  return w->title;
}

std::expected<bool, std::string> Window::is_visible() const {
  auto w = app_->desktop->window(label_);
  if (!w) return std::unexpected(w.error());
  return w->visible;
}
std::expected<bool, std::string> Window::is_focused() const {
  auto w = app_->desktop->window(label_);
  if (!w) return std::unexpected(w.error());
  return w->focused;
}
std::expected<bool, std::string> Window::is_minimized() const {
  auto w = app_->desktop->window(label_);
  if (!w) return std::unexpected(w.error());
  return w->minimized;
}

std::expected<std::optional<Monitor>, std::string> Window::current_monitor() const {
  auto w = app_->desktop->window(label_);
  if (!w) return std::unexpected(w.error());
  auto monitors = app_->desktop->monitors();
  if (!monitors) return std::unexpected(monitors.error());
  return monitor_of(*monitors, *w);
}

std::expected<double, std::string> Window::scale_factor() const {
  auto m = current_monitor();
  if (!m) return std::unexpected(m.error());
  if (*m) return (*m)->scale_factor;
  auto primary = app_->desktop->primary_monitor();
  if (primary && *primary) return (*primary)->scale_factor;
  return 1.0;
}

std::expected<PhysicalSize, std::string> Window::inner_size() const {
  auto w = app_->desktop->window(label_);
  if (!w) return std::unexpected(w.error());
  return w->inner_size;
}
std::expected<PhysicalSize, std::string> Window::outer_size() const {
  auto w = app_->desktop->window(label_);
  if (!w) return std::unexpected(w.error());
  return outer_of(*w);
}
std::expected<PhysicalPosition, std::string> Window::outer_position() const {
  auto w = app_->desktop->window(label_);
  if (!w) return std::unexpected(w.error());
  return w->position;
}
std::expected<PhysicalPosition, std::string> Window::inner_position() const {
  auto w = app_->desktop->window(label_);
  if (!w) return std::unexpected(w.error());
  // The frame's extra width is split on both sides; the title bar is on top.
  return PhysicalPosition{w->position.x + static_cast<std::int32_t>(w->decoration.width / 2),
                          w->position.y + static_cast<std::int32_t>(w->decoration.height - w->decoration.width / 2)};
}

Result Window::set_size(PhysicalSize size) const {
  return ZF_UPDATE("set_size", { w.inner_size = size; });
}
Result Window::set_size(LogicalSize size) const {
  auto scale = scale_factor();
  if (!scale) return std::unexpected(scale.error());
  return set_size(PhysicalSize{round_to_size(size.width * *scale), round_to_size(size.height * *scale)});
}
Result Window::set_position(PhysicalPosition position) const {
  return ZF_UPDATE("set_position", { w.position = position; });
}
Result Window::set_position(LogicalPosition position) const {
  auto scale = scale_factor();
  if (!scale) return std::unexpected(scale.error());
  return set_position(PhysicalPosition{round_to_int(position.x * *scale), round_to_int(position.y * *scale)});
}

Result Window::center() const {
  auto monitor = current_monitor();
  if (!monitor) return std::unexpected(monitor.error());
  if (!*monitor) {
    auto primary = app_->desktop->primary_monitor();
    if (!primary) return std::unexpected(primary.error());
    *monitor = *primary;
  }
  if (!*monitor) return std::unexpected("no monitor to centre the window on");
  const auto& area = (*monitor)->work_area;
  return ZF_UPDATE("center", {
    const auto outer = outer_of(w);
    w.position = {area.position.x + (static_cast<std::int32_t>(area.size.width) - static_cast<std::int32_t>(outer.width)) / 2,
                  area.position.y +
                      (static_cast<std::int32_t>(area.size.height) - static_cast<std::int32_t>(outer.height)) / 2};
  });
}

#undef ZF_UPDATE

Result Window::close() const {
  if (auto w = app_->desktop->window(label_); !w) return std::unexpected(w.error());
  app_->close_requested(label_);
  return {};
}

void Window::destroy() const {
  if (!app_->desktop->window(label_)) return;
  app_->desktop->destroy_window(label_);
  WindowEvent gone{WindowEvent::Kind::Destroyed};
  app_->post_wait([&] { app_->deliver_window_event(label_, gone); });
}

void Window::emit(std::string_view event, const Json& payload) const {
  app_->handle().emit_to(label_, event, payload);
}

// ---- Tray ----------------------------------------------------------------------

std::expected<void, std::string> Tray::set_icon(const Image& icon) const {
  return app_->desktop->update_tray(id_, "set_icon", [&](TrayState& t) { t.layout.icon = icon; });
}

std::expected<void, std::string> Tray::set_tooltip(std::string_view tooltip) const {
  return app_->desktop->update_tray(id_, "set_tooltip", [&](TrayState& t) { t.layout.tooltip = std::string(tooltip); });
}

std::expected<bool, std::string> Tray::is_checked(std::string_view item_id) const {
  auto t = app_->desktop->tray(id_);
  if (!t) return std::unexpected(t.error());
  for (const auto& item : t->layout.menu)
    if (item.id == item_id) return item.checked;
  return std::unexpected("no menu item " + std::string(item_id));
}

std::expected<void, std::string> Tray::set_checked(std::string_view item_id, bool checked) const {
  bool found = false;
  auto r = app_->desktop->update_tray(id_, "set_checked", [&](TrayState& t) {
    for (auto& item : t.layout.menu)
      if (item.id == item_id) {
        item.checked = checked;
        found = true;
      }
  });
  if (!r) return r;
  if (!found) return std::unexpected("no menu item " + std::string(item_id));
  return {};
}

std::expected<TrayState, std::string> Tray::state() const { return app_->desktop->tray(id_); }

}  // namespace zentar::framework
