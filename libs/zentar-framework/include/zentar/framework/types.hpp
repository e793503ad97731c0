#pragma once
// Plain values shared by the application handle and the desktop seam:
// geometry, monitors, window options, tray and dialog descriptions.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zentar::framework {

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

struct LogicalPosition {
  double x = 0;
  double y = 0;
  bool operator==(const LogicalPosition&) const = default;
};

struct PhysicalRect {
  PhysicalPosition position;
  PhysicalSize size;
  bool operator==(const PhysicalRect&) const = default;
};

// A screen. Position, size and work area (the screen less panels and docks)
// are physical pixels; dividing by the scale factor gives logical points.
struct Monitor {
  std::string name;
  PhysicalPosition position;
  PhysicalSize size;
  PhysicalRect work_area;
  double scale_factor = 1.0;
  bool operator==(const Monitor&) const = default;
};

// How a window is built. Sizes are logical.
struct WindowSpec {
  std::string label;
  std::string page = "index.html";
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  bool resizable = true;
  bool visible = true;
  bool focused = true;
  bool focusable = true;
  bool transparent = false;
  bool decorations = true;
  bool always_on_top = false;
  bool shadow = true;
};

// The desktop's record of one window. `position` is the outer top-left
// corner; `decoration` is what the frame and title bar add to the inner size.
struct WindowState {
  WindowSpec layout;
  std::string title;
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  bool ignore_cursor_events = false;
  // Shown by the passive path: above everything, on every workspace, without
  // taking the focus or activating the application.
  bool passive = false;
  PhysicalPosition position;
  PhysicalSize inner_size;
  PhysicalSize decoration;
};

// An 8-bit RGBA image, row after row.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  bool operator==(const Image&) const = default;
};

struct MenuItem {
  enum class Kind { Normal, Check, Separator };
  Kind kind = Kind::Normal;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;

  static MenuItem item(std::string id, std::string text, bool enabled = true) {
    return {Kind::Normal, std::move(id), std::move(text), enabled, false};
  }
  static MenuItem check(std::string id, std::string text, bool enabled, bool checked) {
    return {Kind::Check, std::move(id), std::move(text), enabled, checked};
  }
  static MenuItem separator() { return {Kind::Separator, {}, {}, true, false}; }
};

struct TraySpec {
  std::string id;
  Image icon;
  std::string tooltip;
  std::vector<MenuItem> menu;
  bool menu_on_left_click = true;
};

struct TrayState {
  TraySpec layout;  // icon, tooltip and menu as they stand now
};

enum class MouseButton { Left, Right, Middle };
enum class MouseButtonState { Up, Down };

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  MouseButton button = MouseButton::Left;
  MouseButtonState state = MouseButtonState::Up;
};

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
  bool operator==(const DialogFilter&) const = default;
};

struct OpenDialogOptions {
  std::string title;
  std::vector<DialogFilter> filters;
  std::optional<std::filesystem::path> default_path;
  bool multiple = false;
  bool directory = false;
};

struct SaveDialogOptions {
  std::string title;
  std::vector<DialogFilter> filters;
  std::optional<std::filesystem::path> default_path;
  std::string proposed_name;
};

}  // namespace zentar::framework
