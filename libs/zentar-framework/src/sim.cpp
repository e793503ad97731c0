/*
 * Simulates a desktop in memory: windows, tray icons, monitors and file dialogs, plus switches
 * that force chosen operations to fail. Every field is guarded by mutex_. Sink callbacks,
 * after-operation hooks and native chooser calls run only after the lock is released, so they can
 * call back into the Desktop. update_window and update_tray append "operation:target" entries to
 * an operations log. The user_* methods play a person's actions and report them to the sink when
 * one is set. File dialogs go to a native chooser when one is installed, and otherwise consume
 * queued answers in order.
 */
#include "zentar/framework/sim.hpp"

#include <algorithm>
#include <cmath>

namespace zentar::framework::sim {

namespace {
std::uint32_t scaled(double logical, double scale) {
  // Rounds and clamps negatives to zero, e.g. 800 logical at scale 1.25 gives 1000, and -5 gives
  // 0.
  return static_cast<std::uint32_t>(std::max(0.0, std::round(logical * scale)));
}
}  // namespace

Desktop::Desktop() {
  // The default is one 1920x1080 monitor at scale 1, whose work area starts 32 pixels below the
  // top.
  monitors_.push_back(Monitor{"sim-0", {0, 0}, {1920, 1080}, {{0, 32}, {1920, 1048}}, 1.0});
  primary_ = 0;
}

void Desktop::set_sink(DesktopSink* sink) {
  std::lock_guard lock(mutex_);
  sink_ = sink;
}

DesktopSink* Desktop::sink() const {
  std::lock_guard lock(mutex_);
  return sink_;
}

// A failure matches the exact (operation, target) pair, or the pair with an empty target, which
// acts as a wildcard for that operation.
std::expected<void, std::string> Desktop::failure(std::string_view operation, std::string_view target) const {
  if (failing_.contains({std::string(operation), std::string(target)}) ||
      failing_.contains({std::string(operation), std::string()}))
    return std::unexpected("sim: " + std::string(operation) + " failed for " + std::string(target));
  return {};
}

std::expected<void, std::string> Desktop::create_window(const WindowSpec& layout) {
  std::lock_guard lock(mutex_);
  if (auto f = failure("create_window", layout.label); !f) return f;
  if (layout.label.empty()) return std::unexpected("a window needs a label");
  if (windows_.contains(layout.label)) return std::unexpected("a window labelled " + layout.label + " already exists");
  // After set_monitors, primary_ may be unset or out of range; the window then uses scale 1 and
  // keeps its default position.
  const Monitor* home = primary_ && *primary_ < monitors_.size() ? &monitors_[*primary_] : nullptr;
  const double scale = home ? home->scale_factor : 1.0;
  WindowState w;
  w.layout = layout;
  w.title = layout.title;
  w.visible = layout.visible;
  // A window starts focused only if it is visible, focusable and asked to be focused.
  w.focused = layout.visible && layout.focused && layout.focusable;
  w.inner_size = {scaled(layout.inner_size.width, scale), scaled(layout.inner_size.height, scale)};
  // Decorations add only a height, the scaled title bar, with zero width.
  w.decoration = layout.decorations ? PhysicalSize{0, scaled(title_bar_, scale)} : PhysicalSize{};
  if (home) w.position = home->work_area.position;
  // At most one window holds focus: a focused newcomer clears every other window.
  if (w.focused)
    for (auto& [_, other] : windows_) other.focused = false;
  windows_.emplace(layout.label, std::move(w));
  // window_order_ keeps creation order for window_labels; windows_ alone does not.
  window_order_.push_back(layout.label);
  return {};
}

void Desktop::destroy_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (auto it = windows_.find(label); it != windows_.end()) windows_.erase(it);
  std::erase(window_order_, std::string(label));
}

std::vector<std::string> Desktop::window_labels() const {
  std::lock_guard lock(mutex_);
  return window_order_;
}

std::expected<WindowState, std::string> Desktop::window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  const auto it = windows_.find(label);
  if (it == windows_.end()) return std::unexpected("no window labelled " + std::string(label));
  return it->second;
}

std::expected<void, std::string> Desktop::update_window(std::string_view label, std::string_view operation,
                                                        const std::function<void(WindowState&)>& change) {
  // The hook is taken out under the lock and run after it is released.
  std::function<void()> then;
  {
    std::lock_guard lock(mutex_);
    if (auto f = failure(operation, label); !f) return f;
    const auto it = windows_.find(label);
    if (it == windows_.end()) return std::unexpected("no window labelled " + std::string(label));
    const bool was_focused = it->second.focused;
    change(it->second);
    // Others are unfocused only when this change gained focus, not when focus was already held.
    if (it->second.focused && !was_focused)
      for (auto& [other_label, other] : windows_)
        if (other_label != label) other.focused = false;
    // The log entry, e.g. "set_title:main", doubles as the hook key.
    std::string done = std::string(operation) + ":" + std::string(label);
    if (const auto hook = after_operation_.find(done); hook != after_operation_.end()) {
      then = std::move(hook->second);
      // Hooks are one-shot: erased as they fire.
      after_operation_.erase(hook);
    }
    operations_.push_back(std::move(done));
  }
  if (then) then();
  return {};
}

void Desktop::after_operation(std::string operation, std::string label, std::function<void()> action) {
  std::lock_guard lock(mutex_);
  // A second hook for the same operation and label replaces the first.
  after_operation_[operation + ":" + label] = std::move(action);
}

std::expected<std::vector<Monitor>, std::string> Desktop::monitors() const {
  std::lock_guard lock(mutex_);
  if (monitors_fail_) return std::unexpected("sim: monitors unavailable");
  return monitors_;
}

std::expected<std::optional<Monitor>, std::string> Desktop::primary_monitor() const {
  std::lock_guard lock(mutex_);
  if (monitors_fail_) return std::unexpected("sim: monitors unavailable");
  // No primary, or a stale index, gives an empty optional rather than an error.
  if (!primary_ || *primary_ >= monitors_.size()) return std::optional<Monitor>{};
  return std::optional<Monitor>(monitors_[*primary_]);
}

std::expected<void, std::string> Desktop::create_tray(const TraySpec& layout) {
  std::lock_guard lock(mutex_);
  if (auto f = failure("create_tray", layout.id); !f) return f;
  if (trays_.contains(layout.id)) return std::unexpected("a tray icon " + layout.id + " already exists");
  trays_.emplace(layout.id, TrayState{layout});
  return {};
}

bool Desktop::has_tray(std::string_view id) const {
  std::lock_guard lock(mutex_);
  return trays_.contains(id);
}

std::expected<TrayState, std::string> Desktop::tray(std::string_view id) const {
  std::lock_guard lock(mutex_);
  const auto it = trays_.find(id);
  if (it == trays_.end()) return std::unexpected("no tray icon " + std::string(id));
  return it->second;
}

std::expected<void, std::string> Desktop::update_tray(std::string_view id, std::string_view operation,
                                                      const std::function<void(TrayState&)>& change) {
  std::lock_guard lock(mutex_);
  if (auto f = failure(operation, id); !f) return f;
  const auto it = trays_.find(id);
  if (it == trays_.end()) return std::unexpected("no tray icon " + std::string(id));
  change(it->second);
  // Tray updates are logged but fire no after-operation hooks.
  operations_.push_back(std::string(operation) + ":" + std::string(id));
  return {};
}

std::expected<std::optional<std::vector<std::filesystem::path>>, std::string> Desktop::open_dialog(
    const OpenDialogOptions& options) {
  std::unique_lock lock(mutex_);
  // The target is empty, so only a fail("open_dialog", "") entry makes this fail.
  if (auto f = failure("open_dialog", ""); !f) return std::unexpected(f.error());
  // The options are recorded even when a native chooser answers.
  open_shown_.push_back(options);
  if (auto chooser = chooser_) {
    // The person may take minutes: every other window keeps answering.
    lock.unlock();
    return chooser->open(options);
  }
  // An empty queue or a queued nullopt means cancelled; the nullopt entry is consumed.
  if (open_answers_.empty() || !open_answers_.front()) {
    if (!open_answers_.empty()) open_answers_.pop_front();
    return std::optional<std::vector<std::filesystem::path>>{};
  }
  std::vector<std::filesystem::path> chosen = std::move(*open_answers_.front());
  open_answers_.pop_front();
  return std::optional<std::vector<std::filesystem::path>>(std::move(chosen));
}

std::expected<std::optional<std::filesystem::path>, std::string> Desktop::save_dialog(
    const SaveDialogOptions& options) {
  std::unique_lock lock(mutex_);
  if (auto f = failure("save_dialog", ""); !f) return std::unexpected(f.error());
  save_shown_.push_back(options);
  if (auto chooser = chooser_) {
    lock.unlock();
    return chooser->save(options);
  }
  // A queued nullopt passes through as a cancel.
  if (save_answers_.empty()) return std::optional<std::filesystem::path>{};
  auto answer = std::move(save_answers_.front());
  save_answers_.pop_front();
  return answer;
}

// The chooser is copied under the lock and stopped outside it, since stop may wait up to 10
// seconds.
void Desktop::end_dialogs() {
  std::shared_ptr<NativeChooser> chooser;
  {
    std::lock_guard lock(mutex_);
    chooser = chooser_;
  }
  if (chooser) chooser->stop();
}

void Desktop::use_chooser(std::shared_ptr<NativeChooser> chooser) {
  std::lock_guard lock(mutex_);
  chooser_ = std::move(chooser);
}

void Desktop::set_monitors(std::vector<Monitor> monitors, std::optional<std::size_t> primary) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
  primary_ = primary;
}

void Desktop::fail_monitors(bool fail) {
  std::lock_guard lock(mutex_);
  monitors_fail_ = fail;
}

void Desktop::fail(std::string operation, std::string target) {
  std::lock_guard lock(mutex_);
  failing_.emplace(std::move(operation), std::move(target));
}

void Desktop::set_title_bar_height(double logical) {
  std::lock_guard lock(mutex_);
  title_bar_ = logical;
}

void Desktop::queue_open_answer(std::optional<std::vector<std::filesystem::path>> answer) {
  std::lock_guard lock(mutex_);
  open_answers_.push_back(std::move(answer));
}

void Desktop::queue_save_answer(std::optional<std::filesystem::path> answer) {
  std::lock_guard lock(mutex_);
  save_answers_.push_back(std::move(answer));
}

std::vector<OpenDialogOptions> Desktop::open_dialogs_shown() const {
  std::lock_guard lock(mutex_);
  return open_shown_;
}

std::vector<SaveDialogOptions> Desktop::save_dialogs_shown() const {
  std::lock_guard lock(mutex_);
  return save_shown_;
}

std::vector<std::string> Desktop::operations() const {
  std::lock_guard lock(mutex_);
  return operations_;
}

bool Desktop::user_close(std::string_view label) {
  // With a sink, the sink decides and nothing is destroyed here; without one, the window closes at
  // once.
  if (auto* s = sink()) return s->close_requested(label);
  destroy_window(label);
  return true;
}

void Desktop::user_minimize(std::string_view label) {
  bool lost_focus = false;
  {
    std::lock_guard lock(mutex_);
    const auto it = windows_.find(label);
    if (it == windows_.end()) return;
    // Focus events go out only if the window actually had focus.
    lost_focus = it->second.focused;
    it->second.minimized = true;
    it->second.focused = false;
  }
  if (lost_focus)
    if (auto* s = sink()) s->window_focus_changed(label, false);
}

void Desktop::user_focus(std::string_view label) {
  std::vector<std::string> blurred;
  {
    std::lock_guard lock(mutex_);
    const auto it = windows_.find(label);
    // Focusing an already focused window changes nothing and sends no events.
    if (it == windows_.end() || it->second.focused) return;
    for (auto& [other_label, other] : windows_)
      if (other.focused) {
        other.focused = false;
        blurred.push_back(other_label);
      }
    it->second.focused = true;
    it->second.minimized = false;
  }
  if (auto* s = sink()) {
    // Blur events go out before the new focus event.
    for (const auto& b : blurred) s->window_focus_changed(b, false);
    s->window_focus_changed(label, true);
  }
}

void Desktop::user_choose_menu_item(std::string_view tray_id, std::string_view item_id) {
  {
    std::lock_guard lock(mutex_);
    const auto it = trays_.find(tray_id);
    if (it == trays_.end()) return;
    auto& menu = it->second.layout.menu;
    const auto item = std::ranges::find_if(menu, [&](const MenuItem& m) { return m.id == item_id; });
    // Unknown, disabled and separator items are ignored; a check item toggles before the sink
    // hears of it.
    if (item == menu.end() || !item->enabled || item->kind == MenuItem::Kind::Separator) return;
    if (item->kind == MenuItem::Kind::Check) item->checked = !item->checked;
  }
  if (auto* s = sink()) s->menu_item_chosen(tray_id, item_id);
}

void Desktop::user_click_tray(std::string_view tray_id, TrayIconEvent event) {
  // Clicks on unknown trays are dropped.
  if (!has_tray(tray_id)) return;
  if (auto* s = sink()) s->tray_icon_event(tray_id, event);
}

void Desktop::user_reopen() {
  if (auto* s = sink()) s->reopen();
}

void Desktop::user_move(std::string_view label, PhysicalPosition position) {
  std::lock_guard lock(mutex_);
  // Moves update the position only; no sink event is sent.
  if (const auto it = windows_.find(label); it != windows_.end()) it->second.position = position;
}

}  // namespace zentar::framework::sim
