#include <fcntl.h>
#include <linux/close_range.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <future>
#include <iostream>

#include "app_shared.hpp"
#include "zentar/framework/sim.hpp"

namespace zentar::framework {

// ---- Event loop plumbing -----------------------------------------------------

bool AppShared::on_loop_thread() const {
  std::lock_guard lock(loop_mutex);
  return running && loop_thread == std::this_thread::get_id();
}

void AppShared::post(std::function<void()> task) {
  {
    std::lock_guard lock(loop_mutex);
    if (running) {
      tasks.push_back(std::move(task));
      loop_cv.notify_all();
      return;
    }
  }
  task();
}

void AppShared::post_wait(std::function<void()> task) {
  if (on_loop_thread()) {
    task();
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  post([task = std::move(task), done] {
    task();
    done->set_value();
  });
  // The loop runs every queued task, or drains them inline when it ends.
  finished.wait();
}

// ---- DesktopSink ---------------------------------------------------------------

void AppShared::deliver_window_event(const std::string& label, WindowEvent& event) {
  WindowEventHandler handler;
  {
    std::lock_guard lock(handler_mutex);
    handler = window_handler;
  }
  if (handler) handler(window_handle(label), event);
}

bool AppShared::close_requested(std::string_view label) {
  bool closed = false;
  post_wait([&] {
    if (!desktop->window(label)) return;
    WindowEvent event{WindowEvent::Kind::CloseRequested};
    const std::string name(label);
    deliver_window_event(name, event);
    if (event.close_prevented) return;
    desktop->destroy_window(name);
    WindowEvent gone{WindowEvent::Kind::Destroyed};
    deliver_window_event(name, gone);
    closed = true;
  });
  return closed;
}

void AppShared::window_focus_changed(std::string_view label, bool focused) {
  post_wait([&] {
    WindowEvent event{focused ? WindowEvent::Kind::Focused : WindowEvent::Kind::Unfocused};
    deliver_window_event(std::string(label), event);
  });
}

void AppShared::menu_item_chosen(std::string_view tray_id, std::string_view item_id) {
  post_wait([&] {
    MenuHandler handler;
    {
      std::lock_guard lock(handler_mutex);
      if (auto it = tray_handlers.find(tray_id); it != tray_handlers.end()) handler = it->second.on_menu;
    }
    if (handler) {
      App app = handle();
      handler(app, item_id);
    }
  });
}

void AppShared::tray_icon_event(std::string_view tray_id, const TrayIconEvent& event) {
  post_wait([&] {
    TrayIconHandler handler;
    {
      std::lock_guard lock(handler_mutex);
      if (auto it = tray_handlers.find(tray_id); it != tray_handlers.end()) handler = it->second.on_icon;
    }
    if (handler) {
      App app = handle();
      handler(app, event);
    }
  });
}

void AppShared::reopen() {
  post_wait([&] {
    RunEventHandler handler;
    {
      std::lock_guard lock(handler_mutex);
      handler = run_handler;
    }
    if (!handler) return;
    RunEvent event{RunEvent::Kind::Reopen};
    for (const auto& label : desktop->window_labels())
      if (auto w = desktop->window(label); w && w->visible) event.has_visible_windows = true;
    App app = handle();
    handler(app, event);
  });
}

void AppShared::command_started() {
  std::lock_guard lock(commands_running_mutex);
  ++commands_running;
}

void AppShared::command_answered() {
  std::lock_guard lock(commands_running_mutex);
  --commands_running;
  commands_running_cv.notify_all();
}

bool AppShared::wait_commands_answered(std::chrono::milliseconds limit) {
  std::unique_lock lock(commands_running_mutex);
  return commands_running_cv.wait_for(lock, limit, [&] { return commands_running == 0; });
}

// ---- App -----------------------------------------------------------------------

App::App(AppConfig config, std::shared_ptr<Desktop> desktop) {
  if (!desktop) desktop = std::make_shared<sim::Desktop>();
  shared_ = std::make_shared<AppShared>(std::move(config), std::move(desktop));
  // Taken now: once an update has replaced the file, /proc/self/exe names
  // the old, deleted program, while this path holds the new one.
  std::error_code ec;
  shared_->executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  shared_->desktop->set_sink(shared_.get());
}

const AppConfig& App::config() const { return shared_->config; }
std::shared_ptr<Desktop> App::desktop() const { return shared_->desktop; }

void App::programming_error(std::string_view what, std::string_view detail) {
  std::cerr << "zentar framework: programming error: " << what << " (" << detail << ")" << std::endl;
  std::abort();
}

bool App::manage_erased(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(shared_->state_mutex);
  return shared_->states.emplace(type, std::move(value)).second;
}

void* App::state_erased(std::type_index type) const {
  std::lock_guard lock(shared_->state_mutex);
  const auto it = shared_->states.find(type);
  return it == shared_->states.end() ? nullptr : it->second.get();
}

std::expected<Window, std::string> App::create_window(const WindowSpec& layout) {
  if (auto made = shared_->desktop->create_window(layout); !made) return std::unexpected(made.error());
  return shared_->window_handle(layout.label);
}

std::optional<Window> App::window(std::string_view label) const {
  if (!shared_->desktop->window(label)) return std::nullopt;
  return shared_->window_handle(std::string(label));
}

std::vector<Window> App::windows() const {
  std::vector<Window> out;
  for (auto& label : shared_->desktop->window_labels()) out.push_back(shared_->window_handle(label));
  return out;
}

std::expected<std::vector<Monitor>, std::string> App::available_monitors() const {
  return shared_->desktop->monitors();
}

std::expected<std::optional<Monitor>, std::string> App::primary_monitor() const {
  return shared_->desktop->primary_monitor();
}

void App::on_window_event(WindowEventHandler handler) {
  std::lock_guard lock(shared_->handler_mutex);
  shared_->window_handler = std::move(handler);
}

namespace {
void notify(const AppShared& shared, const Emitted& event) {
  std::vector<std::shared_ptr<const EventObserver>> observers;
  {
    std::lock_guard lock(shared.listener_mutex);
    for (const auto& [_, o] : shared.listeners) observers.push_back(o);
  }
  for (const auto& o : observers) (*o)(event);
}
}  // namespace

void App::emit(std::string_view event, const Json& payload) const {
  notify(*shared_, Emitted{std::nullopt, std::string(event), payload});
}

void App::emit_to(std::string_view label, std::string_view event, const Json& payload) const {
  notify(*shared_, Emitted{std::string(label), std::string(event), payload});
}

ListenerId App::listen(EventObserver observer) const {
  std::lock_guard lock(shared_->listener_mutex);
  const ListenerId id = shared_->next_listener++;
  shared_->listeners.emplace(id, std::make_shared<const EventObserver>(std::move(observer)));
  return id;
}

void App::unlisten(ListenerId id) const {
  std::lock_guard lock(shared_->listener_mutex);
  shared_->listeners.erase(id);
}

void App::command(std::string name, CommandHandler handler) {
  std::lock_guard lock(shared_->command_mutex);
  if (shared_->commands.contains(name)) programming_error("command registered twice", name);
  shared_->commands.emplace(std::move(name), AppShared::Command{std::move(handler), false});
}

void App::async_command(std::string name, CommandHandler handler) {
  std::lock_guard lock(shared_->command_mutex);
  if (shared_->commands.contains(name)) programming_error("command registered twice", name);
  shared_->commands.emplace(std::move(name), AppShared::Command{std::move(handler), true});
}

bool App::has_command(std::string_view name) const {
  std::lock_guard lock(shared_->command_mutex);
  return shared_->commands.contains(name);
}

std::string Invocation::bad_arg(std::string_view key, std::string_view why) const {
  return "invalid args `" + std::string(key) + "` for command `" + command + "`: " + std::string(why);
}

namespace {
CommandResult call_handler(const CommandHandler& handler, const Invocation& invocation) {
  try {
    return handler(invocation);
  } catch (const std::exception& e) {
    return std::unexpected("command " + invocation.command + " failed: " + e.what());
  }
}
}  // namespace

void App::invoke(std::string_view window, std::string_view command, Json args, CommandDone done) const {
  AppShared::Command entry;
  {
    std::lock_guard lock(shared_->command_mutex);
    const auto it = shared_->commands.find(command);
    if (it == shared_->commands.end()) {
      done(std::unexpected("command " + std::string(command) + " not found"));
      return;
    }
    entry = it->second;
  }
  if (!args.is_object()) {
    done(std::unexpected("invalid args for command `" + std::string(command) + "`: expected a JSON object"));
    return;
  }
  auto invocation = std::make_shared<Invocation>();
  invocation->window = std::string(window);
  invocation->command = std::string(command);
  invocation->args = std::move(args);
  if (!entry.async) {
    App self = *this;
    invocation->app = &self;
    done(call_handler(entry.handler, *invocation));
    return;
  }
  // The thread keeps the application alive until the handler has answered.
  shared_->command_started();
  std::thread([self = *this, handler = std::move(entry.handler), invocation, done = std::move(done)]() mutable {
    invocation->app = &self;
    done(call_handler(handler, *invocation));
    self.shared_->command_answered();
  }).detach();
}

CommandResult App::invoke_wait(std::string_view window, std::string_view command, Json args) const {
  auto answer = std::make_shared<std::promise<CommandResult>>();
  auto result = answer->get_future();
  invoke(window, command, std::move(args), [answer](CommandResult r) { answer->set_value(std::move(r)); });
  return result.get();
}

std::expected<Tray, std::string> App::create_tray(TraySpec layout, MenuHandler on_menu, TrayIconHandler on_icon) {
  if (auto made = shared_->desktop->create_tray(layout); !made) return std::unexpected(made.error());
  std::lock_guard lock(shared_->handler_mutex);
  shared_->tray_handlers[layout.id] = {std::move(on_menu), std::move(on_icon)};
  return Tray(shared_, layout.id);
}

std::optional<Tray> App::tray_by_id(std::string_view id) const {
  if (!shared_->desktop->has_tray(id)) return std::nullopt;
  return Tray(shared_, std::string(id));
}

std::expected<std::optional<std::vector<std::filesystem::path>>, std::string> App::open_dialog(
    const OpenDialogOptions& options) const {
  return shared_->desktop->open_dialog(options);
}

std::expected<std::optional<std::filesystem::path>, std::string> App::save_dialog(
    const SaveDialogOptions& options) const {
  return shared_->desktop->save_dialog(options);
}

Paths App::paths() const { return Paths(shared_->config.identifier); }

std::expected<int, std::string> App::run(SetupFn setup, RunEventHandler on_run_event) {
  auto& s = *shared_;
  {
    std::lock_guard lock(s.loop_mutex);
    if (s.running) programming_error("event loop started twice", s.config.identifier);
    s.running = true;
    s.loop_thread = std::this_thread::get_id();
    s.exit_code.reset();
  }
  {
    std::lock_guard lock(s.handler_mutex);
    s.run_handler = on_run_event;
  }
  auto stop_loop = [&s] {
    std::deque<std::function<void()>> left;
    {
      std::lock_guard lock(s.loop_mutex);
      s.running = false;
      left.swap(s.tasks);
    }
    s.loop_cv.notify_all();
    for (auto& task : left) task();
  };

  std::expected<void, std::string> started;
  for (const auto& layout : s.config.windows) {
    if (started = s.desktop->create_window(layout); !started) break;
  }
  if (started && setup) started = setup(*this);
  if (!started) {
    stop_loop();
    return std::unexpected(started.error());
  }
  {
    std::lock_guard lock(s.loop_mutex);
    s.ready = true;
  }
  s.loop_cv.notify_all();
  if (on_run_event) on_run_event(*this, RunEvent{RunEvent::Kind::Ready});

  int code = 0;
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(s.loop_mutex);
      s.loop_cv.wait_for(lock, std::chrono::milliseconds(200), [&] { return !s.tasks.empty() || s.exit_code; });
      if (s.exit_code) {
        code = *s.exit_code;
        break;
      }
      if (s.tasks.empty()) continue;
      task = std::move(s.tasks.front());
      s.tasks.pop_front();
    }
    task();
  }
  if (on_run_event) on_run_event(*this, RunEvent{RunEvent::Kind::Exit, false, code});
  // A chooser left open would keep its caller, and the bridge, waiting.
  s.desktop->end_dialogs();
  stop_loop();
  bool restart = false;
  std::function<void()> hook;
  {
    std::lock_guard lock(s.loop_mutex);
    restart = s.restart_requested;
    s.restart_requested = false;
    s.ready = false;
  }
  if (restart) {
    std::lock_guard lock(s.handler_mutex);
    hook = s.restart_hook;
  }
  if (restart) {
    // The command that asked for the restart gets its answer out first.
    s.wait_commands_answered(std::chrono::seconds(5));
    if (hook) {
      hook();
    } else {
      auto failed = restart_process();
      std::cerr << "zentar framework: restart failed: " << failed.error() << std::endl;
    }
  }
  return code;
}

std::expected<void, std::string> App::restart_process() const {
  if (shared_->executable.empty()) return std::unexpected("the program's path is unknown");
  std::vector<std::string> args;
  if (FILE* f = std::fopen("/proc/self/cmdline", "rbe")) {
    std::string arg;
    for (int c; (c = std::fgetc(f)) != EOF;) {
      if (c == 0) {
        args.push_back(std::move(arg));
        arg.clear();
      } else {
        arg.push_back(static_cast<char>(c));
      }
    }
    std::fclose(f);
  }
  if (args.empty()) args.push_back(shared_->executable.string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Whatever a library left open (sockets of the page server, of the HTTP
  // client, files) must not live on in the new copy.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
      const int fd = std::atoi(entry.path().filename().c_str());
      if (fd > 2) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    }
  }
  ::execv(shared_->executable.c_str(), argv.data());
  return std::unexpected(std::string("cannot start ") + shared_->executable.string() + ": " + std::strerror(errno));
}

void App::run_on_main_thread(std::function<void()> task) const { shared_->post(std::move(task)); }
void App::run_on_main_thread_wait(std::function<void()> task) const { shared_->post_wait(std::move(task)); }
bool App::is_main_thread() const { return shared_->on_loop_thread(); }

bool App::is_running() const {
  std::lock_guard lock(shared_->loop_mutex);
  return shared_->running;
}

void App::exit(int code) const {
  std::lock_guard lock(shared_->loop_mutex);
  if (!shared_->exit_code) shared_->exit_code = code;
  shared_->loop_cv.notify_all();
}

void App::restart() const {
  bool running = false;
  {
    std::lock_guard lock(shared_->loop_mutex);
    shared_->restart_requested = true;
    running = shared_->running;
    if (running && !shared_->exit_code) shared_->exit_code = 0;
  }
  shared_->loop_cv.notify_all();
  if (!running) {
    std::function<void()> hook;
    {
      std::lock_guard lock(shared_->handler_mutex);
      hook = shared_->restart_hook;
    }
    if (hook) hook();
  }
}

void App::set_restart_hook(std::function<void()> hook) {
  std::lock_guard lock(shared_->handler_mutex);
  shared_->restart_hook = std::move(hook);
}

bool App::wait_ready(std::chrono::milliseconds limit) const {
  std::unique_lock lock(shared_->loop_mutex);
  return shared_->loop_cv.wait_for(lock, limit, [&] { return shared_->ready; });
}

}  // namespace zentar::framework
