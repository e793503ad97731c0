#pragma once
// The state behind every App, Window and Tray handle.
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <typeindex>

#include "zentar/framework/app.hpp"

namespace zentar::framework {

struct AppShared final : DesktopSink, std::enable_shared_from_this<AppShared> {
  AppShared(AppConfig c, std::shared_ptr<Desktop> d) : config(std::move(c)), desktop(std::move(d)) {}
  ~AppShared() override { desktop->set_sink(nullptr); }

  App handle() { return App(shared_from_this()); }
  Window window_handle(std::string label) { return Window(shared_from_this(), std::move(label)); }

  // DesktopSink: user actions reach the handlers on the event-loop thread.
  bool close_requested(std::string_view label) override;
  void window_focus_changed(std::string_view label, bool focused) override;
  void menu_item_chosen(std::string_view tray_id, std::string_view item_id) override;
  void tray_icon_event(std::string_view tray_id, const TrayIconEvent& event) override;
  void reopen() override;

  void deliver_window_event(const std::string& label, WindowEvent& event);
  void post(std::function<void()> task);
  void post_wait(std::function<void()> task);
  bool on_loop_thread() const;
  // Asynchronous commands whose answer has not been delivered yet.
  void command_started();
  void command_answered();
  bool wait_commands_answered(std::chrono::milliseconds limit);

  const AppConfig config;
  const std::shared_ptr<Desktop> desktop;

  mutable std::mutex state_mutex;
  std::map<std::type_index, std::shared_ptr<void>> states;

  struct Command {
    CommandHandler handler;
    bool async = false;
  };
  mutable std::mutex command_mutex;
  std::map<std::string, Command, std::less<>> commands;

  mutable std::mutex listener_mutex;
  std::map<ListenerId, std::shared_ptr<const EventObserver>> listeners;
  ListenerId next_listener = 1;

  struct TrayHandlers {
    MenuHandler on_menu;
    TrayIconHandler on_icon;
  };
  mutable std::mutex handler_mutex;
  WindowEventHandler window_handler;
  RunEventHandler run_handler;
  std::map<std::string, TrayHandlers, std::less<>> tray_handlers;
  std::function<void()> restart_hook;

  mutable std::mutex loop_mutex;
  std::condition_variable loop_cv;
  std::deque<std::function<void()>> tasks;
  bool running = false;
  bool ready = false;
  std::thread::id loop_thread;
  std::optional<int> exit_code;
  bool restart_requested = false;

  std::mutex commands_running_mutex;
  std::condition_variable commands_running_cv;
  int commands_running = 0;

  // The program this process was started from, for a restart.
  std::filesystem::path executable;
};

}  // namespace zentar::framework
