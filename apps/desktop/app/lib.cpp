/*
 * Runs the desktop application from arguments to exit status. run parses an optional account
 * request, builds the context and folders, then either hands the launch to a running copy through
 * the single-instance guard, applies the request to the session file when no copy runs, or starts
 * the full application. That means managed state and commands, the page bridge, an optional
 * browser window and a server for later launches. Setup inside the event loop starts services and
 * creates the windows and tray. Afterwards the guard, bridge, browser and listener are released in
 * that order, and a requested restart replaces the process.
 */
#include "zentar/desktop/app/lib.hpp"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include "services.hpp"
#include "zentar/base/process.hpp"
#include "zentar/base/zero.hpp"
#include "zentar/desktop/app/assets.hpp"
#include "zentar/desktop/dictation/bubble.hpp"
#include "zentar/desktop/app/commands.hpp"
#include "zentar/desktop/app/context.hpp"
#include "zentar/desktop/app/folders.hpp"
#include "zentar/desktop/app/permissions.hpp"
#include "zentar/desktop/account/profile.hpp"
#include "zentar/desktop/dictation/review.hpp"
#include "zentar/desktop/account/servidor.hpp"
#include "zentar/desktop/account/session.hpp"
#include "zentar/desktop/account/settings.hpp"
#include "zentar/desktop/dictation/tray.hpp"
#include "zentar/framework/bridge.hpp"
#include "zentar/framework/browser.hpp"
#include "zentar/framework/chooser.hpp"
#include "zentar/framework/sim.hpp"
#include "zentar/framework/single_instance.hpp"

namespace fs = std::filesystem;

namespace zentar::desktop {

namespace {

// First argument of a hand-off that carries an account request rather than
// a plain second launch.
constexpr std::string_view kAccountHandOff = "--solicitud-de-cuenta";
// The running copy's answer to a plain second launch: a fresh address of the
// main window, which the second launch prints.
constexpr std::string_view kAddressReply = "direccion ";

// The server client's state, or one over the application's own folders.
desktop::App server_app_of(const framework::App& app) {
  // Returns a copy of the managed client when there is one. Otherwise it builds a bare client
  // carrying only the folders, so folder-based work still finds its paths.
  if (const auto* server = app.try_state<desktop::App>()) return *server;
  desktop::App fallback;
  fallback.folders = folders_from(app.paths());
  return fallback;
}

// What the rest of the application does when the account changes.
class ShellListener final : public SessionListener {
 public:
  explicit ShellListener(framework::App app) : app_(std::move(app)) {}
  // Looks the client up at each call, since run installs this listener only after the client is
  // managed.
  void sign_in_stored() override { profile::adopt_older_files(server_app_of(app_)); }
  void signed_in_changed(bool) override {
    std::optional<std::string> email;
    // The tray gets the session's email, or none when there is no client or no session.
    if (const auto* server = app_.try_state<desktop::App>(); server != nullptr && server->session) {
      email = server->session->email();
    }
    tray::set_account(app_, email);
  }
  void account_left() override {
    services::voz_signed_out(app_);
    services::dictation_forget(app_);
    services::recordings_forget(app_);
  }
  void account_arrived() override { services::dictation_reload(app_); }
  void before_sign_out() override { services::voz_withdraw_if_pending(app_); }

 private:
  framework::App app_;
};

// Before the application exists, only what a sign-in needs on disk.
class DirectListener final : public SessionListener {
 public:
  // Keeps its own copy of the client, because no framework::App exists yet to look it up in.
  explicit DirectListener(desktop::App server) : server_(std::move(server)) {}
  void sign_in_stored() override { profile::adopt_older_files(server_); }

 private:
  desktop::App server_;
};

std::string current_dir() {
  std::error_code ec;
  auto cwd = fs::current_path(ec);
  // An unreadable working directory is sent as an empty string instead of failing the hand-off.
  return ec ? std::string() : cwd.string();
}

// Turns SIGINT and SIGTERM into the event loop's exit. The signals are
// blocked before any thread starts, so only this thread takes them.
class SignalExit {
 public:
  static sigset_t signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
  }
  static void block() {
    const sigset_t set = signals();
    // Threads inherit this mask, so it must be set before any is created; run calls it before
    // anything else.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
  }
  explicit SignalExit(framework::App app)
      : thread_([app = std::move(app)](std::stop_token stop) {
          const sigset_t set = signals();
          // The 100 ms timeout lets the loop see the jthread's stop request soon after SignalExit
          // is destroyed. A caught signal asks the app to exit with status 0, and the loop then
          // keeps waiting.
          const timespec wait{0, 100'000'000};
          while (!stop.stop_requested()) {
            if (sigtimedwait(&set, nullptr, &wait) > 0) app.exit(0);
          }
        }) {}

 private:
  std::jthread thread_;
};

}  // namespace

// Registers each service's state in this order and returns the dictation start, which setup calls
// only after the bubble and review window exist.
DictationStart manage_state(framework::App& app) {
  services::manage_updates(app);
  services::manage_recordings(app);
  services::manage_sidecar(app);
  services::manage_components(app);
  return services::manage_dictation(app);
}

// Escapes every regular-expression metacharacter so pkill -f matches the path literally, for
// example "/home/a.b/componentes" becomes "/home/a\.b/componentes". The pattern is unanchored, so
// it matches anywhere in a command line.
std::string leftover_pattern(const fs::path& components_dir) {
  static constexpr std::string_view special = "\\.^$|?*+()[]{}";
  std::string out;
  for (char c : components_dir.string()) {
    if (special.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

void close_leftover_helpers(const framework::App& app) {
  const auto data = server_app_of(app).folders.data;
  if (data.empty()) return;
  // Kills every process whose full command line contains the components folder. The output goes to
  // this process's streams, and a failed spawn is ignored.
  auto child = base::process::Child::spawn({"/usr/bin/pkill",
                                            {"-f", "--", leftover_pattern(data / "componentes")},
                                            std::nullopt,
                                            std::nullopt,
                                            base::process::Output::Inherit,
                                            base::process::Output::Inherit});
  if (!child) return;
  // Waits at most 10 seconds for pkill and kills it if it has not finished, which caps the delay
  // at start-up.
  if (!child->wait_for(std::chrono::seconds(10))) child->kill_and_wait();
}

void fit_to_screen(const framework::Window& window) {
  auto monitor = window.current_monitor();
  auto outer = window.outer_size();
  auto inner = window.inner_size();
  if (!monitor || !*monitor || !outer || !inner) return;
  const auto& m = **monitor;
  // Converts 16 logical pixels of margin to physical ones, so at scale 1.5 the margin is 24.
  const auto margin = static_cast<std::uint32_t>(std::lround(16.0 * m.scale_factor));
  // Room for the client area is the work area minus the decorations (outer minus inner) minus the
  // margin, never below 0. For example, a work height of 1040 with outer 830, inner 800 and margin
  // 24 leaves 1040-30-24 = 986.
  auto available = [&](std::uint32_t work, std::uint32_t out, std::uint32_t in) -> std::uint32_t {
    const std::uint64_t decoration = out > in ? out - in : 0;
    const std::uint64_t taken = decoration + margin;
    return work > taken ? static_cast<std::uint32_t>(work - taken) : 0;
  };
  const std::uint32_t avail_w = available(m.work_area.size.width, outer->width, inner->width);
  const std::uint32_t avail_h = available(m.work_area.size.height, outer->height, inner->height);
  // Shrinks only what does not fit, keeping each dimension at most its current size. The window is
  // centred in every case, and failures are ignored.
  if (inner->width > avail_w || inner->height > avail_h) {
    (void)window.set_size(framework::PhysicalSize{std::min(inner->width, avail_w), std::min(inner->height, avail_h)});
  }
  (void)window.center();
}

// Runs as the event loop's start. Old settings are migrated before the spelling setting is loaded,
// and helper processes left from an earlier run are killed before the services start. The bubble,
// review window and tray are then created, and the first failure ends setup with its error. A
// missing main window still counts as success.
std::expected<void, std::string> setup(framework::App& app, DictationStart start_dictation) {
  // Raw device events are never delivered on this desktop: nothing to filter.
  migrate_old_settings(server_app_of(app).folders);
  close_leftover_helpers(app);
  services::voz_start(app);
  services::componentes_start(app);
  services::actualizacion_start(app);
  if (Settings::load(server_app_of(app)).advancedSpelling) services::switch_language_tool(app, true);
  if (auto made = bubble::create(app); !made) return made;
  if (auto made = review::create_window(app); !made) return made;
  // An empty start is skipped.
  if (start_dictation) start_dictation(app);
  std::optional<std::string> email;
  if (const auto* server = app.try_state<desktop::App>(); server != nullptr && server->session) {
    email = server->session->email();
  }
  if (auto made = tray::create(app, services::pause_handler(app), email); !made) return made;

  auto main = app.window("main");
  if (!main) return {};
  if (auto done = main->set_title("Quenlar"); !done) return done;
  fit_to_screen(*main);
  if (auto done = main->show(); !done) return done;
  if (auto done = main->set_focus(); !done) return done;
  return {};
}

// Closing the main window only hides it, so the app keeps running and a second launch or reopen
// can show it again; other windows close normally.
void on_window_event(const framework::Window& window, framework::WindowEvent& event) {
  if (event.kind != framework::WindowEvent::Kind::CloseRequested || window.label() != "main") return;
  event.prevent_close();
  (void)window.hide();
}

void on_second_launch(const framework::App& app) {
  auto main = app.window("main");
  if (!main) return;
  (void)main->unminimize();
  (void)main->show();
  (void)main->set_focus();
}

void on_run_event(framework::App& app, const framework::RunEvent& event) {
  switch (event.kind) {
    // On exit, stops the sidecar, any summary, the dictation and the self-update hold before
    // control returns to run.
    case framework::RunEvent::Kind::Exit:
      services::sidecar_stop(app);
      services::cancel_summary(app);
      services::dictation_stop(app);
      services::release_self_update(app);
      break;
    case framework::RunEvent::Kind::Reopen:
      tray::open_panel(app);
      break;
    case framework::RunEvent::Kind::Ready:
      break;
  }
}

int run(int argc, char** argv) {
  RunOptions options;
  for (int i = 1; i < argc; ++i) options.args.emplace_back(argv[i]);
  return run(std::move(options));
}

namespace {

// The streams `run` speaks through.
struct Streams {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
};

// Each stream left null in the options falls back to the matching standard stream.
Streams streams_of(const RunOptions& options) {
  return {options.in != nullptr ? *options.in : std::cin, options.out != nullptr ? *options.out : std::cout,
          options.err != nullptr ? *options.err : std::cerr};
}

// A running copy takes the account request or brings its window forward
// (and gives a fresh address of it, printed here): the exit status when it
// did, else this copy's single-instance guard.
using Instance = std::unique_ptr<framework::SingleInstance>;
// With an account request, the arguments become the hand-off marker plus the request text. The
// result is the guard when this copy is the only one. It is 0 when the running copy took over or
// sent its address, and 1 when it answered with an error or the check failed.
std::expected<Instance, int> hand_to_running_copy(const Folders& folders, const RunOptions& options,
                                                  const std::optional<AccountRequest>& request, const Streams& io) {
  std::ostream& err = io.err;
  std::vector<std::string> handed = options.args;
  if (request) handed = {std::string(kAccountHandOff), account_request_text(*request)};
  auto acquired = framework::SingleInstance::acquire(folders.runtime, handed, current_dir());
  // Wipes the request text held in handed once acquire has finished with it.
  if (request) base::zero(handed.back());
  if (!acquired) {
    err << "No se pudo comprobar si Quenlar ya está abierto: " << acquired.error() << std::endl;
    return std::unexpected(1);
  }
  if (auto* off = std::get_if<framework::SingleInstance::HandedOff>(&*acquired)) {
    if (off->reply.starts_with(kAddressReply)) {
      io.out << std::string_view(off->reply).substr(kAddressReply.size()) << std::endl;
      return std::unexpected(0);
    }
    if (!off->reply.empty()) {
      err << off->reply << std::endl;
      return std::unexpected(1);
    }
    return std::unexpected(0);
  }
  return std::move(std::get<Instance>(*acquired));
}

// The product server's client over the session file and the folders.
desktop::App server_client(const Folders& folders, std::shared_ptr<FileSession> session, const RunOptions& options) {
  desktop::App server;
  // The API base is fixed at build time; only test builds may point it at a local http address.
  server.api_base = std::string(ZENTAR_SERVER_ADDRESS) + "/v1/";
#ifdef ZENTAR_TEST_HOOKS
  // Test builds only: the browser checks' stand-in product server on 127.0.0.1.
  if (auto stand_in = options.env("ZENTAR_TEST_SERVER"); stand_in && stand_in->starts_with("http://127.0.0.1:"))
    server.api_base = *stand_in + "/v1/";
#else
  (void)options;
#endif
  server.session = std::move(session);
  server.folders = folders;
  return server;
}

// No running copy: the account request acts on the session file alone.
int apply_account_request(FileSession& session, const desktop::App& server, AccountRequest request,
                          std::ostream& err) {
  // The listener is set only for the duration of apply, so files a sign-in stores are adopted,
  // then cleared so the session stops calling it.
  session.set_listener(std::make_shared<DirectListener>(server));
  auto applied = apply(session, std::move(request));
  session.set_listener(nullptr);
  if (!applied) {
    err << applied.error() << std::endl;
    return 1;
  }
  return 0;
}

std::shared_ptr<framework::Desktop> desktop_of(const RunOptions& options) {
  // Uses the caller's desktop when given, else a simulated one. Only that simulated one gets the
  // system chooser, and a scripted open answer in test builds keeps the chooser off.
  auto desktop = options.desktop ? options.desktop : std::make_shared<framework::sim::Desktop>();
#ifdef ZENTAR_TEST_HOOKS
  // Test builds only: the browser checks choose the file the stand-in desktop's
  // chooser answers.
  if (auto file = options.env("ZENTAR_TEST_OPEN_FILE"); file && !options.desktop)
    std::static_pointer_cast<framework::sim::Desktop>(desktop)->queue_open_answer(
        std::vector<std::filesystem::path>{*file});
  const bool scripted = options.env("ZENTAR_TEST_OPEN_FILE").has_value();
#else
  const bool scripted = false;
#endif
  // Where a display exists the file dialogs are the desktop's own chooser.
  if (!options.desktop && !scripted)
    if (auto chooser = framework::desktop_chooser(options.env))
      std::static_pointer_cast<framework::sim::Desktop>(desktop)->use_chooser(std::move(chooser));
  return desktop;
}

// The managed state, the command table and the window events; gives the
// dictation's start.
DictationStart register_application(framework::App& app, desktop::App server, const AppContext& context) {
  // The client gets its self-update handle before being moved into managed state, and manage_state
  // runs only after both the client and the settings are managed.
  server.updates = services::self_update(app);
  app.manage(std::make_shared<desktop::App>(std::move(server)));
  app.manage(std::make_shared<services::Settings>(
      services::Settings{context.components, context.updater, context.identity.version}));
  auto start_dictation = manage_state(app);
  install_commands(app);
  framework::add_framework_commands(app);
  app.on_window_event(&on_window_event);
  return start_dictation;
}

#ifdef ZENTAR_TEST_HOOKS
// Test builds only: the browser checks push an event to one window, as the
// dictation would (the review overlay's "review").
void add_test_emit(framework::App& app) {
  // Sends payload unchanged as the named event to the labelled window; label, event and payload
  // are all required.
  app.command("test_emit", [](const framework::Invocation& inv) -> framework::CommandResult {
    auto label = inv.arg<std::string>("label");
    auto event = inv.arg<std::string>("event");
    if (!label || !event) return std::unexpected(!label ? label.error() : event.error());
    auto payload = inv.args.find("payload");
    if (payload == inv.args.end()) return std::unexpected(inv.bad_arg("payload", "missing required key payload"));
    auto window = inv.app->window(*label);
    if (!window) return std::unexpected(std::string("no such window"));
    window->emit(*event, *payload);
    return framework::Json(nullptr);
  });
}
#endif

// The page bridge over the embedded pages and the permission table; prints
// the main window's address.
std::expected<std::unique_ptr<framework::Bridge>, std::string> start_bridge(framework::App& app,
                                                                          const AppContext& context,
                                                                          const RunOptions& options,
                                                                          std::ostream& out) {
  framework::BridgeOptions bridge_options;
  const assets::AssetTable* table = context.assets;
  // Serves pages from the asset table by key, copied into a string. The lambda keeps a raw table
  // pointer, so the table must outlive the bridge.
  bridge_options.assets = [table](std::string_view key) -> std::optional<std::string> {
    auto bytes = table->get(key);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
  };
  // A command is allowed for a window label only when the permission table, captured by copy,
  // approves it.
  bridge_options.permitted = [permissions = context.permissions](std::string_view key, std::string_view label) {
#ifdef ZENTAR_TEST_HOOKS
    if (key == "test_emit") return true;
#endif
    return permissions::check(permissions, label, key).has_value();
  };
#ifdef ZENTAR_TEST_HOOKS
  if (options.env("ZENTAR_TEST_HOOKS")) add_test_emit(app);
#endif
  bridge_options.content_security_policy = assets::page_policy(*table, "/index.html");
  auto bridge = framework::Bridge::start(app, std::move(bridge_options));
  if (!bridge) return std::unexpected(bridge.error());
  // The main window's address is the first line written to out.
  out << (*bridge)->address("main") << std::endl;
#ifdef ZENTAR_TEST_HOOKS
  // Test builds only: the other windows' first addresses, one a line.
  if (options.env("ZENTAR_TEST_HOOKS"))
    out << (*bridge)->address("bubble") << '\n' << (*bridge)->address("review") << std::endl;
#else
  (void)options;
#endif
  return std::move(*bridge);
}

// The Chromium window stands in for the main window's web view; a second
// launch opens it again when the user closed it.
class BrowserOpener {
 public:
  BrowserOpener(framework::Bridge* bridge, const Folders& folders, const RunOptions& options)
      : state_(std::make_shared<State>()) {
    state_->bridge = bridge;
    state_->runtime = folders.runtime;
    state_->env = options.env;
    state_->wanted = options.open_browser;
  }
  // Does nothing unless the options asked for a browser. Under the mutex a window that is still
  // running is kept, so repeated launches leave at most one.
  void open() const {
    auto& s = *state_;
    if (!s.wanted) return;
    std::lock_guard lock(s.mutex);
    if (s.window && s.window->running()) return;
    s.window = framework::open_app_window(s.bridge->address("main"), s.runtime, {.env = s.env});
  }
  // Drops the window under the same mutex, so it never interleaves with an open from a later
  // launch.
  void close() const {
    std::lock_guard lock(state_->mutex);
    state_->window.reset();
  }

 private:
  struct State {
    std::mutex mutex;
    std::optional<framework::BrowserWindow> window;
    framework::Bridge* bridge = nullptr;
    fs::path runtime;
    framework::EnvLookup env;
    bool wanted = false;
  };
  std::shared_ptr<State> state_;
};

// Later launches hand their account requests and window requests to this copy.
void serve_later_launches(framework::SingleInstance& instance, const framework::App& app,
                          std::shared_ptr<FileSession> session, BrowserOpener browser, framework::Bridge* bridge) {
  // Two arguments starting with the hand-off marker are an account request applied to the shared
  // session, answered with empty text on success or the error text. Any other launch brings the
  // main window forward on the main thread, reopens the browser window and answers with the
  // address prefix followed by the main address.
  instance.serve([app, session, browser, bridge](std::vector<std::string> args, std::string) -> std::string {
    if (args.size() == 2 && args[0] == kAccountHandOff) {
      auto request = account_request_from_text(args[1]);
      // The request text is wiped right after parsing, whether or not parsing succeeded.
      base::zero(args[1]);
      if (!request) return "La solicitud de cuenta no se entendió.";
      auto applied = apply(*session, std::move(*request));
      return applied ? std::string() : applied.error();
    }
    app.run_on_main_thread([app] { on_second_launch(app); });
    browser.open();
    // Without a display the person opens this address themselves.
    return std::string(kAddressReply) + bridge->address("main");
  });
}

// The event loop until the application exits: its status or the start-up's error.
std::expected<int, std::string> run_event_loop(framework::App& app, std::shared_ptr<DictationStart> start_dictation,
                                               const RunOptions& options) {
  // SignalExit lives only for this call, so its thread is stopped and joined when the loop
  // returns.
  std::optional<SignalExit> signals;
  if (options.handle_signals) signals.emplace(app);
  auto ready = options.on_ready;
  // The dictation start is moved out of the shared pointer once, when setup runs.
  return app.run([start_dictation](framework::App& a) { return setup(a, std::move(*start_dictation)); },
                 [ready](framework::App& a, const framework::RunEvent& event) {
                   on_run_event(a, event);
                   // The caller's on_ready runs after the application's own handling of Ready.
                   if (event.kind == framework::RunEvent::Kind::Ready && ready) ready(a);
                 });
}

}  // namespace

// Returns 2 for bad account arguments and 1 for missing folders, a failed check, a failed bridge
// or a failed start. Otherwise it returns the running copy's answer, the account request's result
// or the event loop's status.
int run(RunOptions options) {
  const Streams io = streams_of(options);
  if (options.handle_signals) SignalExit::block();
  auto request = parse_account_args(options.args, io.in);
  if (!request) {
    io.err << request.error() << std::endl;
    return 2;
  }
  AppContext context = make_context();
  const Folders folders = folders_from(framework::Paths(context.identity.identifier, options.env));
  // The runtime folder holds the single-instance guard and the config folder holds the session
  // file. folders_from leaves config empty when an existing one cannot be made private.
  if (folders.runtime.empty() || folders.config.empty()) {
    io.err << "No se encontraron las carpetas de la aplicación." << std::endl;
    return 1;
  }
  auto instance = hand_to_running_copy(folders, options, *request, io);
  if (!instance) return instance.error();

  auto session = std::make_shared<FileSession>(folders.config);
  desktop::App server = server_client(folders, session, options);
  // With a request and no running copy, the request is applied to the session file and the process
  // ends without starting the app.
  if (*request) return apply_account_request(*session, server, std::move(**request), io.err);

  framework::App app(context.app_config(), desktop_of(options));
  // An installed update restarts the program once everything below has shut
  // down: the page bridge has sent its last answers and freed its port.
  auto restart = std::make_shared<std::atomic<bool>>(false);
  // The hook only records the request; the restart happens below, after the guard, bridge and
  // listener have been released.
  app.set_restart_hook([restart] { restart->store(true); });
  auto start_dictation = std::make_shared<DictationStart>(register_application(app, std::move(server), context));
  // Installed after register_application, because its callbacks look up the managed client.
  session->set_listener(std::make_shared<ShellListener>(app));
  auto bridge = start_bridge(app, context, options, io.out);
  if (!bridge) {
    io.err << "No se pudo abrir el puente de las páginas: " << bridge.error() << std::endl;
    // The listener is cleared on this early return too, as on the normal path.
    session->set_listener(nullptr);
    return 1;
  }
  const BrowserOpener browser(bridge->get(), folders, options);
  browser.open();
  serve_later_launches(**instance, app, session, browser, bridge->get());

  auto ran = run_event_loop(app, start_dictation, options);
  // Teardown order: the guard stops taking later launches, then the bridge stops, then the browser
  // window and listener go, all before any restart.
  instance->reset();
  (*bridge)->stop();
  browser.close();
  session->set_listener(nullptr);
  if (!ran) {
    io.err << "Quenlar no pudo arrancar: " << ran.error() << std::endl;
    return 1;
  }
  if (restart->load()) {
    // The result is read only as an error: any return from restart_process is treated as a failed
    // restart.
    auto failed = app.restart_process();
    io.err << "Quenlar no pudo reiniciarse: " << failed.error() << std::endl;
    return 1;
  }
  return *ran;
}

}  // namespace zentar::desktop
