#pragma once
// The stand-in desktop: keeps every window's, the tray's and the monitors'
// state in memory. Tests script it (monitors, dialog answers, failures) and
// play the user (close, minimise, tray clicks, reopen).
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "zentar/framework/chooser.hpp"
#include "zentar/framework/desktop.hpp"

namespace zentar::framework::sim {

class Desktop final : public framework::Desktop {
 public:
  // One 1920 × 1080 monitor at scale 1 with a 32-pixel top panel.
  Desktop();

  void set_sink(DesktopSink* sink) override;
  std::expected<void, std::string> create_window(const WindowSpec& layout) override;
  void destroy_window(std::string_view label) override;
  std::vector<std::string> window_labels() const override;
  std::expected<WindowState, std::string> window(std::string_view label) const override;
  std::expected<void, std::string> update_window(std::string_view label, std::string_view operation,
                                                 const std::function<void(WindowState&)>& change) override;
  std::expected<std::vector<Monitor>, std::string> monitors() const override;
  std::expected<std::optional<Monitor>, std::string> primary_monitor() const override;
  std::expected<void, std::string> create_tray(const TraySpec& layout) override;
  bool has_tray(std::string_view id) const override;
  std::expected<TrayState, std::string> tray(std::string_view id) const override;
  std::expected<void, std::string> update_tray(std::string_view id, std::string_view operation,
                                               const std::function<void(TrayState&)>& change) override;
  std::expected<std::optional<std::vector<std::filesystem::path>>, std::string> open_dialog(
      const OpenDialogOptions& options) override;
  std::expected<std::optional<std::filesystem::path>, std::string> save_dialog(
      const SaveDialogOptions& options) override;
  void end_dialogs() override;

  // Where a display exists the desktop's own chooser answers the file
  // dialogs (they are still recorded as shown); scripted answers are then
  // unused. None: back to the scripted answers.
  void use_chooser(std::shared_ptr<NativeChooser> chooser);

  // --- Scripting -----------------------------------------------------------
  // The monitor list in the desktop's order; `primary` indexes it (none: no
  // primary monitor). New windows open on the primary monitor.
  void set_monitors(std::vector<Monitor> monitors, std::optional<std::size_t> primary = 0);
  // Makes monitor queries fail.
  void fail_monitors(bool fail);
  // Makes one operation fail: `operation` as passed to update_window /
  // update_tray, or "create_window" / "create_tray"; `target` a window label
  // or tray id ("" for any).
  void fail(std::string operation, std::string target = {});
  // Runs `action` once, right after the next `operation` on the window
  // `label` is applied (outside the desktop's lock), as a user acting at
  // that moment would.
  void after_operation(std::string operation, std::string label, std::function<void()> action);
  // Extra height the frame adds above the inner area of decorated windows, in
  // logical points (28 by default).
  void set_title_bar_height(double logical);
  // Answers of the next file choosers, in order; without one the chooser is
  // cancelled (nothing chosen).
  void queue_open_answer(std::optional<std::vector<std::filesystem::path>> answer);
  void queue_save_answer(std::optional<std::filesystem::path> answer);
  std::vector<OpenDialogOptions> open_dialogs_shown() const;
  std::vector<SaveDialogOptions> save_dialogs_shown() const;
  // Every update_window / update_tray operation applied, as "operation:target".
  std::vector<std::string> operations() const;

  // --- The user --------------------------------------------------------------
  // Clicks the window's close button; true when it closed.
  bool user_close(std::string_view label);
  void user_minimize(std::string_view label);
  void user_focus(std::string_view label);
  // Chooses a menu item; a check item's mark toggles first, as the platform does.
  void user_choose_menu_item(std::string_view tray_id, std::string_view item_id);
  void user_click_tray(std::string_view tray_id, TrayIconEvent event);
  void user_reopen();
  // Moves a window (outer top-left, physical), for example off every monitor.
  void user_move(std::string_view label, PhysicalPosition position);

 private:
  std::expected<void, std::string> failure(std::string_view operation, std::string_view target) const;
  DesktopSink* sink() const;

  mutable std::mutex mutex_;
  DesktopSink* sink_ = nullptr;
  std::vector<Monitor> monitors_;
  std::optional<std::size_t> primary_;
  bool monitors_fail_ = false;
  double title_bar_ = 28;
  std::set<std::pair<std::string, std::string>> failing_;
  std::map<std::string, WindowState, std::less<>> windows_;
  std::vector<std::string> window_order_;
  std::map<std::string, TrayState, std::less<>> trays_;
  std::deque<std::optional<std::vector<std::filesystem::path>>> open_answers_;
  std::deque<std::optional<std::filesystem::path>> save_answers_;
  std::vector<OpenDialogOptions> open_shown_;
  std::vector<SaveDialogOptions> save_shown_;
  std::vector<std::string> operations_;
  std::map<std::string, std::function<void()>, std::less<>> after_operation_;
  std::shared_ptr<NativeChooser> chooser_;
};

}  // namespace zentar::framework::sim
