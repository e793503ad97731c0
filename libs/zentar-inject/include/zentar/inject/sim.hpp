#pragma once
// A scriptable stand-in desktop: applications (process id, executable path),
// windows in a front-to-back list (layer, alpha, size, owner), accessibility
// elements holding UTF-16 text and a caret with bounds on a fixed glyph grid,
// focus moves now or after a number of posted events, trust granted or
// refused, events that cannot be created, opened settings panes, pauses, and
// a record of every posted keyboard event. Accepted key presses edit the
// focused text element as an application would. Tests drive it; the Linux
// build uses it as its desktop.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "zentar/inject/desktop.hpp"

namespace zentar::inject::sim {

struct TextField {
  bool text = true;                   // answers "AXSelectedTextRange"
  std::u16string value;
  std::optional<std::int64_t> caret;  // none: at the end of the value
  std::int64_t selection = 0;
  bool string_for_range = true;       // answers "AXStringForRange"
  bool value_attribute = true;        // answers "AXValue"
  bool bounds = true;                 // answers "AXBoundsForRange"
  bool caret_height = true;           // the empty range at the caret has a height
  // The glyph grid: every UTF-16 unit is one cell; lines wrap after `columns`.
  double x = 100;
  double y = 200;
  double glyph_width = 8;
  double line_height = 16;
  std::int64_t columns = 80;
};

class SimDesktop : public Desktop {
 public:
  SimDesktop() = default;

  // --- scripting ---------------------------------------------------------
  // An application; `chromium_like`: its focused element stays hidden until
  // "AXManualAccessibility" is set on it.
  Element add_app(std::int32_t pid, std::string executable_path, bool chromium_like = false);
  // A window of an application (layer 0, alpha 1), behind every other window
  // in the window list.
  Element add_window(std::int32_t pid, ScreenRect frame, double alpha = 1.0, std::int32_t layer = 0);
  // A bare window-list entry (a palette, a menu-bar item) at the front.
  void list_in_front(WindowInfo info);
  Element add_field(Element window, TextField field);
  // Brings an application to the front with that focused window and element.
  void focus(std::int32_t pid, std::optional<Element> window, std::optional<Element> element);
  // Moves the focus inside the front application.
  void focus_element(std::optional<Element> element);
  // Runs `action` once `events` more keyboard events have been posted.
  void after_events(std::size_t events, std::function<void(SimDesktop&)> action);
  void set_trusted(bool trusted);
  // Whether the settings panes the product opens exist here (they do unless
  // told otherwise); a pane that does not exist is recorded and not opened.
  void set_settings_panes(bool exist);
  // Post attempts (counted from 0 over the desktop's life) whose event
  // cannot be created.
  void reject_attempts(std::set<std::size_t> attempts);
  void reject_all(bool reject);
  void set_frontmost_unreadable(std::int32_t pid, bool unreadable);
  void set_text(Element field, std::u16string value, std::optional<std::int64_t> caret = std::nullopt);

  // --- reading -----------------------------------------------------------
  std::vector<KeyEvent> posted() const;
  // The units of every posted key-down, Return as "\n", Tab as "\t", Delete
  // as U+0008: exactly what was typed.
  std::u16string typed() const;
  std::size_t post_attempts() const;
  std::vector<std::uint16_t> held_keys() const;
  std::u16string text_of(Element field) const;
  std::int64_t caret_of(Element field) const;
  std::vector<std::string> opened() const;
  std::vector<std::chrono::microseconds> pauses() const;
  // Attributes set on an element, in order.
  std::vector<std::string> attributes_set(Element element) const;
  std::optional<Element> app_of(std::int32_t pid) const;
  void clear_record();

  // --- Desktop -----------------------------------------------------------
  bool trusted() override;
  bool post_key(const KeyEvent& event) override;
  std::vector<WindowInfo> window_list() override;
  std::optional<std::string> process_path(std::int32_t pid) override;
  std::optional<Element> application(std::int32_t pid) override;
  std::optional<std::int32_t> pid_of(Element element) override;
  std::optional<AxValue> attribute(Element element, std::string_view name) override;
  std::optional<AxValue> range_attribute(Element element, std::string_view name, AxRange range) override;
  bool set_attribute(Element element, std::string_view name, bool value) override;
  bool open_settings(std::string_view address) override;
  void pause(std::chrono::microseconds duration) override;

 private:
  struct App {
    std::int32_t pid = 0;
    std::string path;
    bool chromium_like = false;
    bool woken = false;
    bool frontmost_unreadable = false;
    std::optional<Element> focused_window;
    std::optional<Element> focused_element;
  };
  struct Window {
    std::int32_t pid = 0;
    ScreenRect frame;
  };
  struct Field {
    std::int32_t pid = 0;
    TextField setup;
    std::int64_t caret = 0;
  };
  struct Listed {
    WindowInfo info;
    std::optional<Element> window;
  };
  struct Scripted {
    std::size_t at = 0;
    std::function<void(SimDesktop&)> action;
  };

  Element next_element();
  void focus_locked(std::int32_t pid, std::optional<Element> window, std::optional<Element> element);
  void apply_locked(const KeyEvent& event);
  ScreenRect cell(const Field& field, std::int64_t unit) const;

  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  bool trusted_ = true;
  bool settings_panes_ = true;
  bool reject_all_ = false;
  std::set<std::size_t> reject_;
  std::size_t attempts_ = 0;
  std::optional<std::int32_t> front_;
  std::map<std::int32_t, App> apps_;               // by pid
  std::map<std::uint64_t, std::int32_t> app_ids_;  // element id -> pid
  std::map<std::uint64_t, Window> windows_;
  std::map<std::uint64_t, Field> fields_;
  std::vector<Listed> list_;  // front to back
  std::vector<Scripted> scripted_;
  std::vector<KeyEvent> posted_;
  std::multiset<std::uint16_t> held_;
  std::vector<std::string> opened_;
  std::vector<std::chrono::microseconds> pauses_;
  std::map<std::uint64_t, std::vector<std::string>> set_;
};

}  // namespace zentar::inject::sim
