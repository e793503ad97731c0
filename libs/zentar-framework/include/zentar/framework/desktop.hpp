#pragma once
// The desktop seam: what the windowing system, tray and file choosers give
// the application. `sim::Desktop` (zentar/framework/sim.hpp) is the stand-in
// that the Linux build and the tests use.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zentar/framework/types.hpp"

namespace zentar::framework {

// What the desktop reports back to the application: user actions.
class DesktopSink {
 public:
  virtual ~DesktopSink() = default;
  // The user asked to close a window. True when the application let it close.
  virtual bool close_requested(std::string_view label) = 0;
  virtual void window_focus_changed(std::string_view label, bool focused) = 0;
  virtual void menu_item_chosen(std::string_view tray_id, std::string_view item_id) = 0;
  virtual void tray_icon_event(std::string_view tray_id, const TrayIconEvent& event) = 0;
  // The user activated the running application again.
  virtual void reopen() = 0;
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  virtual void set_sink(DesktopSink* sink) = 0;

  virtual std::expected<void, std::string> create_window(const WindowSpec& layout) = 0;
  virtual void destroy_window(std::string_view label) = 0;
  virtual std::vector<std::string> window_labels() const = 0;
  virtual std::expected<WindowState, std::string> window(std::string_view label) const = 0;
  // Applies one named change to a window's state; `operation` names it
  // ("show", "set_title", ...) so that a backend can map it to its own calls.
  virtual std::expected<void, std::string> update_window(std::string_view label, std::string_view operation,
                                                         const std::function<void(WindowState&)>& change) = 0;

  virtual std::expected<std::vector<Monitor>, std::string> monitors() const = 0;
  virtual std::expected<std::optional<Monitor>, std::string> primary_monitor() const = 0;

  virtual std::expected<void, std::string> create_tray(const TraySpec& layout) = 0;
  virtual bool has_tray(std::string_view id) const = 0;
  virtual std::expected<TrayState, std::string> tray(std::string_view id) const = 0;
  virtual std::expected<void, std::string> update_tray(std::string_view id, std::string_view operation,
                                                       const std::function<void(TrayState&)>& change) = 0;

  // Blocking file choosers; nothing chosen is an empty optional.
  virtual std::expected<std::optional<std::vector<std::filesystem::path>>, std::string> open_dialog(
      const OpenDialogOptions& options) = 0;
  virtual std::expected<std::optional<std::filesystem::path>, std::string> save_dialog(
      const SaveDialogOptions& options) = 0;
  // The application is ending: choosers still open are closed (their calls
  // answer as cancelled) and no new one opens.
  virtual void end_dialogs() {}
};

}  // namespace zentar::framework
