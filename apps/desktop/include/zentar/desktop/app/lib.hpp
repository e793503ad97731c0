#pragma once
// The application's entry and life cycle: the managed state, the ordered
// setup step once the event loop is ready, the window, second-launch and run
// events, and the account options handed to a running copy.
#include <expected>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zentar/framework/app.hpp"
#include "zentar/framework/desktop.hpp"
#include "zentar/framework/paths.hpp"

namespace zentar::desktop {

// What `run` works with; the defaults are the real process's.
struct RunOptions {
  std::vector<std::string> args;  // without the program name
  std::istream* in = nullptr;     // standard input when none
  std::ostream* out = nullptr;    // standard output when none
  std::ostream* err = nullptr;    // standard error when none
  std::shared_ptr<framework::Desktop> desktop;  // the stand-in desktop when none
  framework::EnvLookup env = framework::process_env();
  // Opens the main window's address in Chromium where a display exists.
  bool open_browser = true;
  // SIGINT and SIGTERM end the event loop through the exit path.
  bool handle_signals = true;
  // Called with the application once its event loop is ready (tests).
  std::function<void(framework::App&)> on_ready;
};

// The program: `main` calls this with its arguments. Returns the exit status.
int run(int argc, char** argv);
int run(RunOptions options);

// The rest of the dictation's start-up: `dictation::start` with the receiving
// end of the message channel, bound when the state is registered.
using DictationStart = std::move_only_function<void(framework::App&)>;

// Registers the managed state objects in their order (update state,
// recordings, grammar server, components, dictation controller, engine
// status) and gives the dictation's start.
DictationStart manage_state(framework::App& app);

// The setup step: runs once on the event-loop thread when it is ready. An
// error ends the start-up with its text.
std::expected<void, std::string> setup(framework::App& app, DictationStart start_dictation);

// The `pkill -f` pattern that matches the component store's path and nothing
// else: regular-expression characters escaped.
std::string leftover_pattern(const std::filesystem::path& components_dir);
// Ends helper processes an earlier run started from the component store.
void close_leftover_helpers(const framework::App& app);

// Reduces the window's inner size to its monitor's work area less a margin
// and its decoration, then centres it. Never fails.
void fit_to_screen(const framework::Window& window);

// Closing the main window hides it; everything else as the framework does.
void on_window_event(const framework::Window& window, framework::WindowEvent& event);
// A second launch brings the main window forward.
void on_second_launch(const framework::App& app);
void on_run_event(framework::App& app, const framework::RunEvent& event);

}  // namespace zentar::desktop
