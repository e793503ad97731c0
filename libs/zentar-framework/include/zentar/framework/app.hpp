#pragma once
// The application handle: managed state by type, windows by label, events,
// the command table, the tray, file choosers, the event loop with its run
// events, exit and restart. `App` is a cheap shared handle; copies may go to
// any thread.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "zentar/base/json.hpp"
#include "zentar/framework/desktop.hpp"
#include "zentar/framework/paths.hpp"
#include "zentar/framework/types.hpp"

namespace zentar::framework {

using Json = base::json::Json;

class App;
struct AppShared;

// ---- Windows ---------------------------------------------------------------

// A window by label. Every operation answers the desktop's error when the
// window is gone.
class Window {
 public:
  const std::string& label() const { return label_; }

  std::expected<void, std::string> show() const;
  std::expected<void, std::string> hide() const;
  std::expected<void, std::string> minimize() const;
  std::expected<void, std::string> unminimize() const;
  std::expected<void, std::string> set_focus() const;
  std::expected<void, std::string> set_title(std::string_view title) const;
  std::expected<std::string, std::string> title() const;
  // Centres the window on the work area of its monitor (the primary monitor
  // when it is on none).
  std::expected<void, std::string> center() const;
  std::expected<void, std::string> set_ignore_cursor_events(bool ignore) const;
  // Shown above everything and on every workspace without taking the focus
  // or activating the application; hidden likewise.
  std::expected<void, std::string> show_passive() const;
  std::expected<void, std::string> hide_passive() const;

  std::expected<bool, std::string> is_visible() const;
  std::expected<bool, std::string> is_focused() const;
  std::expected<bool, std::string> is_minimized() const;

  // The monitor holding the window's centre; none when it is on no monitor.
  std::expected<std::optional<Monitor>, std::string> current_monitor() const;
  std::expected<double, std::string> scale_factor() const;
  std::expected<PhysicalSize, std::string> inner_size() const;
  std::expected<PhysicalSize, std::string> outer_size() const;
  std::expected<PhysicalPosition, std::string> outer_position() const;
  std::expected<PhysicalPosition, std::string> inner_position() const;
  // Sets the inner size.
  std::expected<void, std::string> set_size(PhysicalSize size) const;
  std::expected<void, std::string> set_size(LogicalSize size) const;
  // Sets the outer top-left corner.
  std::expected<void, std::string> set_position(PhysicalPosition position) const;
  std::expected<void, std::string> set_position(LogicalPosition position) const;

  // Asks to close as the user would: the window-event handler may cancel it.
  std::expected<void, std::string> close() const;
  // Removes the window without asking.
  void destroy() const;

  // Sends an event to this window's pages only.
  void emit(std::string_view event, const Json& payload) const;

 private:
  friend class App;
  friend struct AppShared;
  Window(std::shared_ptr<AppShared> app, std::string label) : app_(std::move(app)), label_(std::move(label)) {}
  std::shared_ptr<AppShared> app_;
  std::string label_;
};

// Window events go to the window-event handler on the event-loop thread.
struct WindowEvent {
  enum class Kind { CloseRequested, Destroyed, Focused, Unfocused };
  Kind kind = Kind::CloseRequested;
  // For CloseRequested: keeps the window open.
  void prevent_close() { close_prevented = true; }
  bool close_prevented = false;
};

// ---- Run events ------------------------------------------------------------

struct RunEvent {
  enum class Kind { Ready, Reopen, Exit };
  Kind kind = Kind::Ready;
  bool has_visible_windows = false;  // Reopen
  int exit_code = 0;                  // Exit
};

// ---- Events ----------------------------------------------------------------

// An event emitted to every window (`target` empty) or to one label.
struct Emitted {
  std::optional<std::string> target;
  std::string name;
  Json payload;
};

using ListenerId = std::uint64_t;

// ---- Commands --------------------------------------------------------------

// One call of a command from a page.
struct Invocation {
  App* app = nullptr;   // valid for the length of the call
  std::string window;   // the calling window's label
  std::string command;  // the command's name
  Json args;            // always a JSON object

  // A required argument of type T; a missing key or a wrong type is a
  // framework error naming the key and the command.
  template <class T>
  std::expected<T, std::string> arg(std::string_view key) const {
    const auto it = args.find(std::string(key));
    if (it == args.end()) return std::unexpected(bad_arg(key, "missing required key " + std::string(key)));
    try {
      return it->template get<T>();
    } catch (const std::exception& e) {
      return std::unexpected(bad_arg(key, e.what()));
    }
  }
  // An optional argument: absent or null gives none.
  template <class T>
  std::expected<std::optional<T>, std::string> optional_arg(std::string_view key) const {
    const auto it = args.find(std::string(key));
    if (it == args.end() || it->is_null()) return std::optional<T>{};
    try {
      return std::optional<T>(it->template get<T>());
    } catch (const std::exception& e) {
      return std::unexpected(bad_arg(key, e.what()));
    }
  }
  std::string bad_arg(std::string_view key, std::string_view why) const;
};

// The answer of a command: JSON (null for none) or an error text.
using CommandResult = std::expected<Json, std::string>;
using CommandHandler = std::function<CommandResult(const Invocation&)>;
using CommandDone = std::function<void(CommandResult)>;

// ---- Handlers --------------------------------------------------------------

using SetupFn = std::function<std::expected<void, std::string>(App&)>;
using RunEventHandler = std::function<void(App&, const RunEvent&)>;
using WindowEventHandler = std::function<void(const Window&, WindowEvent&)>;
using MenuHandler = std::function<void(App&, std::string_view item_id)>;
using TrayIconHandler = std::function<void(App&, const TrayIconEvent&)>;
using EventObserver = std::function<void(const Emitted&)>;

// ---- Tray ------------------------------------------------------------------

class Tray {
 public:
  const std::string& id() const { return id_; }
  std::expected<void, std::string> set_icon(const Image& icon) const;
  std::expected<void, std::string> set_tooltip(std::string_view tooltip) const;
  std::expected<bool, std::string> is_checked(std::string_view item_id) const;
  std::expected<void, std::string> set_checked(std::string_view item_id, bool checked) const;
  std::expected<TrayState, std::string> state() const;

 private:
  friend class App;
  Tray(std::shared_ptr<AppShared> app, std::string id) : app_(std::move(app)), id_(std::move(id)) {}
  std::shared_ptr<AppShared> app_;
  std::string id_;
};

// ---- The application -------------------------------------------------------

struct AppConfig {
  std::string identifier;    // names the application's folders
  std::string product_name;
  std::string version;
  // Windows the framework creates itself when the event loop is ready,
  // before the setup step.
  std::vector<WindowSpec> windows;
};

class App {
 public:
  // `desktop` backs windows, monitors, tray and dialogs (a sim::Desktop when
  // none is given).
  explicit App(AppConfig config, std::shared_ptr<Desktop> desktop = nullptr);

  const AppConfig& config() const;
  std::shared_ptr<Desktop> desktop() const;

  // -- Managed state, one object per type. Registering a type twice, or
  // asking for one never registered, is a programming error.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    if (!manage_erased(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value))))
      programming_error("managed state registered twice", typeid(T).name());
  }
  template <class T, class... A>
  void manage_new(A&&... args) {
    manage<T>(std::make_shared<T>(std::forward<A>(args)...));
  }
  template <class T>
  T& state() const {
    auto* p = try_state<T>();
    if (p == nullptr) programming_error("managed state never registered", typeid(T).name());
    return *p;
  }
  template <class T>
  T* try_state() const {
    return static_cast<T*>(state_erased(std::type_index(typeid(T))));
  }

  // -- Windows
  std::expected<Window, std::string> create_window(const WindowSpec& layout);
  std::optional<Window> window(std::string_view label) const;
  std::vector<Window> windows() const;
  std::expected<std::vector<Monitor>, std::string> available_monitors() const;
  std::expected<std::optional<Monitor>, std::string> primary_monitor() const;
  void on_window_event(WindowEventHandler handler);

  // -- Events
  void emit(std::string_view event, const Json& payload) const;
  void emit_to(std::string_view label, std::string_view event, const Json& payload) const;
  // Observers see every emitted event on the emitting thread; they must not
  // block. The page bridge and tests use them.
  ListenerId listen(EventObserver observer) const;
  void unlisten(ListenerId id) const;

  // -- Commands. A name given twice is a programming error. Synchronous
  // handlers run on the calling thread; asynchronous ones on a thread of
  // their own.
  void command(std::string name, CommandHandler handler);
  void async_command(std::string name, CommandHandler handler);
  bool has_command(std::string_view name) const;
  // Runs a command for a window. `args` must be a JSON object. `done` is
  // called exactly once, possibly on another thread.
  void invoke(std::string_view window, std::string_view command, Json args, CommandDone done) const;
  // Waits for the answer.
  CommandResult invoke_wait(std::string_view window, std::string_view command, Json args) const;

  // -- Tray
  std::expected<Tray, std::string> create_tray(TraySpec layout, MenuHandler on_menu, TrayIconHandler on_icon);
  std::optional<Tray> tray_by_id(std::string_view id) const;

  // -- File choosers (blocking; nothing chosen gives an empty optional)
  std::expected<std::optional<std::vector<std::filesystem::path>>, std::string> open_dialog(
      const OpenDialogOptions& options) const;
  std::expected<std::optional<std::filesystem::path>, std::string> save_dialog(
      const SaveDialogOptions& options) const;

  // -- Folders named by the identifier
  Paths paths() const;

  // -- Event loop. `run` creates the configured windows, runs `setup` once,
  // delivers Ready and then serves main-thread tasks until `exit`. A setup
  // failure ends the loop at once and is returned. After the Exit run event
  // a requested restart is carried out.
  std::expected<int, std::string> run(SetupFn setup, RunEventHandler on_run_event);
  // Runs `task` on the event-loop thread (inline when the loop is not running).
  void run_on_main_thread(std::function<void()> task) const;
  // Runs `task` on the event-loop thread and waits for it (inline on that
  // thread or when the loop is not running).
  void run_on_main_thread_wait(std::function<void()> task) const;
  bool is_main_thread() const;
  bool is_running() const;
  // Ends the event loop with `code` after the Exit run event.
  void exit(int code) const;
  // Exits, waits (5 s at most) for the asynchronous commands to answer,
  // then runs the restart hook (by default `restart_process`).
  void restart() const;
  void set_restart_hook(std::function<void()> hook);
  // Replaces this process by the program it was started from, as now on disk
  // (an installed update's new version), with the same arguments; no
  // descriptor of ours but 0-2 lives on. Returns only on failure.
  std::expected<void, std::string> restart_process() const;
  // Bounded wait for the event loop to finish its Ready step (tests).
  bool wait_ready(std::chrono::milliseconds limit) const;

  // Reports a programming error and aborts.
  [[noreturn]] static void programming_error(std::string_view what, std::string_view detail);

 private:
  friend class Window;
  friend class Tray;
  friend struct AppShared;
  explicit App(std::shared_ptr<AppShared> shared) : shared_(std::move(shared)) {}
  bool manage_erased(std::type_index type, std::shared_ptr<void> value);
  void* state_erased(std::type_index type) const;
  std::shared_ptr<AppShared> shared_;
};

}  // namespace zentar::framework
