/*
 * Exercises the desktop shell's start-up helpers on a simulated desktop: the pattern used to kill
 * leftover processes, fitting and centring the main window, setup's windows, tray and failures,
 * close-to-hide and reopen handling, and a whole run ended from the tray. The Shell fixture builds
 * an App whose desktop::App state keeps its folders in a temporary directory, and it creates the
 * main window before each test. Tests check results by reading the desktop's recorded window state
 * and its log of operations.
 */
#include "zentar/desktop/app/lib.hpp"

#include <gtest/gtest.h>
#include <regex.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <thread>

#include "zentar/desktop/app/context.hpp"
#include "zentar/desktop/account/servidor.hpp"
#include "zentar/framework/sim.hpp"
#include "zentar/test_support/files.hpp"

namespace zentar::desktop {
namespace {

namespace fs = std::filesystem;
namespace zf = framework;
using namespace std::chrono_literals;

// Compiles with POSIX extended syntax, as pkill reads its pattern. A pattern that fails to compile
// reports no match, so a malformed pattern fails the positive check instead of crashing. REG_NOSUB
// is enough because only match or no match matters.
bool ere_matches(const std::string& pattern, const std::string& text) {
  regex_t re;
  if (regcomp(&re, pattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0) return false;
  const bool hit = regexec(&re, text.c_str(), 0, nullptr, 0) == 0;
  regfree(&re);
  return hit;
}

TEST(LeftoverPattern, MatchesTheStorePathOnly) {
  // pkill -f reads its pattern as an extended regular expression.
  struct Case {
    std::string dir;
    std::string lookalike;
  };
  // The first lookalike replaces each dot with another character, so it matches only if dots were
  // left unescaped. The second drops every metacharacter, so it matches only if one of them kept
  // its special meaning.
  const Case cases[] = {
      {"/home/ana/.local/share/com.quenlar.app/componentes", "/home/ana/xlocal/share/comXquenlar.app/componentes"},
      {"/home/a+b/(x)/[y]/{z}/c$d^e|f?g*h\\i/componentes", "/home/aab/x/y/z/componentes"},
  };
  for (const auto& c : cases) {
    const std::string pattern = leftover_pattern(c.dir);
    EXPECT_TRUE(ere_matches(pattern, "java -jar " + c.dir + "/languagetool/1/server.jar")) << pattern;
    EXPECT_FALSE(ere_matches(pattern, "java -jar " + c.lookalike + "/languagetool/1/server.jar")) << pattern;
  }
  // Shows the escaping form directly: a dot becomes backslash-dot and everything else is
  // unchanged.
  EXPECT_EQ(leftover_pattern("/a.b/componentes"), "/a\\.b/componentes");
}

// An application over the stand-in desktop with its main window as the
// context configures it and the server client's folders in a temporary place.
struct Shell : ::testing::Test {
  test_support::TempDir dir;
  std::shared_ptr<zf::sim::Desktop> desktop = std::make_shared<zf::sim::Desktop>();
  // The window comes from MainWindow's layout, so the window under test is built the way the
  // application builds it.
  zf::App app{zf::AppConfig{"com.quenlar.app", "Quenlar", "0.1.2", {MainWindow{}.layout}}, desktop};

  void SetUp() override {
    desktop::App server;
    server.folders = {dir.path() / "config", dir.path() / "data", dir.path() / "run"};
    app.manage(std::make_shared<desktop::App>(server));
    ASSERT_TRUE(app.create_window(MainWindow{}.layout));
  }
  // Returns a fresh copy of the window's state, so each call sees what the code under test has
  // just done. Tests call it only while main exists.
  zf::WindowState main() const { return *desktop->window("main"); }
  // True when the desktop's operation log holds op exactly, written as verb colon label, for
  // example center:main.
  bool did(const std::string& op) const {
    const auto ops = desktop->operations();
    return std::find(ops.begin(), ops.end(), op) != ops.end();
  }
};

// A single monitor at the origin whose work area is its full size, so fitting is limited only by
// w, h and the scale.
zf::Monitor monitor(std::uint32_t w, std::uint32_t h, double scale) {
  return zf::Monitor{"m", {0, 0}, {w, h}, {{0, 0}, {w, h}}, scale};
}

TEST_F(Shell, FitToScreenReducesOnlyWhatDoesNotFitAndCentres) {
  struct Case {
    zf::Monitor screen;
    double title_bar;  // logical
    zf::PhysicalSize expected;
  };
  // The expected size is the work area less a margin that grows with the scale (16, 20, 24 and
  // 32). The height also loses the scaled title bar. At 1.5 the results are 1600 − 24 = 1576 and
  // 1100 − 24 − 42 = 1034. At 1.25 the height budget is 1000 − 20 − 35 = 945, which is more than
  // 900, so the height is kept.
  const Case cases[] = {
      // 2200 × 1440 inner, 56-pixel title bar, work area 2880 × 1710: m = 32, fits.
      {monitor(2880, 1710, 2.0), 28, {2200, 1440}},
      // 1100 × 720 inner, 28-pixel title bar, work area 1024 × 700: m = 16.
      {monitor(1024, 700, 1.0), 28, {1008, 656}},
      // Only the height is short: the width keeps its size.
      {monitor(1920, 700, 1.0), 28, {1100, 656}},
      // m = 24 at 1.5 (1650 × 1080 inner, 42-pixel bar).
      {monitor(1600, 1100, 1.5), 28, {1576, 1034}},
      // m = 20 at 1.25 (1375 × 900 inner, 35-pixel bar).
      {monitor(1300, 1000, 1.25), 28, {1280, 900}},
  };
  for (const auto& c : cases) {
    // Each case rebuilds main from scratch, so a size reduced by an earlier case does not carry
    // over.
    desktop->destroy_window("main");
    desktop->set_monitors({c.screen});
    desktop->set_title_bar_height(c.title_bar);
    ASSERT_TRUE(app.create_window(MainWindow{}.layout));
    fit_to_screen(*app.window("main"));
    EXPECT_EQ(main().inner_size, c.expected) << c.screen.scale_factor;
    // Centred: equal room left and right of the outer frame.
    const auto w = main();
    const auto outer_w = w.inner_size.width + w.decoration.width;
    // Centring is checked only when the outer frame fits the work area's width; otherwise there is
    // no equal room on both sides.
    if (outer_w <= c.screen.work_area.size.width) {
      EXPECT_EQ(w.position.x, static_cast<std::int32_t>((c.screen.work_area.size.width - outer_w) / 2));
    }
  }
}

TEST_F(Shell, FitToScreenLeavesAWindowOnNoMonitorAlone) {
  desktop->set_monitors({monitor(800, 600, 1.0)});
  // A window moved outside every monitor keeps its size and position and is not centred. If
  // listing the monitors fails, no resize is attempted.
  desktop->user_move("main", {5000, 5000});
  const auto before = main();
  fit_to_screen(*app.window("main"));
  EXPECT_EQ(main().inner_size, before.inner_size);
  EXPECT_EQ(main().position, before.position);
  EXPECT_FALSE(did("center:main"));
  desktop->fail_monitors(true);
  fit_to_screen(*app.window("main"));
  EXPECT_FALSE(did("set_size:main"));
}

TEST_F(Shell, SetupShowsTheFittedMainWindowAndTheTray) {
  // Besides showing, titling, focusing and centring main, setup must create the bubble and review
  // windows and a tray whose menu has a quit entry.
  ASSERT_TRUE(setup(app, {}));
  const auto w = main();
  EXPECT_EQ(w.title, "Quenlar");
  EXPECT_TRUE(w.visible);
  EXPECT_TRUE(w.focused);
  EXPECT_TRUE(did("center:main"));
  EXPECT_TRUE(desktop->window("bubble"));
  EXPECT_TRUE(desktop->window("review"));
  auto tray = desktop->tray("main");
  ASSERT_TRUE(tray);
  const auto& menu = tray->layout.menu;
  EXPECT_TRUE(std::any_of(menu.begin(), menu.end(), [](const zf::MenuItem& i) { return i.text == "Salir"; }));
}

TEST_F(Shell, SetupFailuresEndTheStartUpBeforeTheWindowShows) {
  struct Case {
    std::string op, target;
  };
  for (const Case& c : {Case{"create_window", "bubble"}, Case{"create_window", "review"}, Case{"create_tray", ""},
                        Case{"set_title", "main"}, Case{"show", "main"},
                        Case{"set_focus", "main"}}) {
    // Each case gets its own desktop and app, so the failure injected with fail affects only that
    // run.
    auto d = std::make_shared<zf::sim::Desktop>();
    zf::App a{zf::AppConfig{"com.quenlar.app", "Quenlar", "0.1.2", {}}, d};
    desktop::App server;
    server.folders = {dir.path() / "config", dir.path() / "data", dir.path() / "run"};
    a.manage(std::make_shared<desktop::App>(server));
    ASSERT_TRUE(a.create_window(MainWindow{}.layout));
    d->fail(c.op, c.target);
    auto done = setup(a, {});
    EXPECT_FALSE(done) << c.op;
    // Steps that fail before main is shown must leave it hidden. When show or set_focus fails,
    // visibility is not asserted.
    if (c.op != "show" && c.op != "set_focus") {
      EXPECT_FALSE(d->window("main")->visible) << c.op;
    }
  }
}

TEST_F(Shell, SetupWithoutAMainWindowSucceedsAndStartsTheDictation) {
  // Without a main window there is nothing to fit or show, but setup still succeeds and calls the
  // start callback it was given.
  desktop->destroy_window("main");
  bool started = false;
  EXPECT_TRUE(setup(app, [&](zf::App&) { started = true; }));
  EXPECT_TRUE(started);
}

TEST_F(Shell, ClosingTheMainWindowHidesItAndASecondLaunchBringsItBack) {
  // With on_window_event attached, a user close of main is refused and only hides the window,
  // while any other label closes normally.
  app.on_window_event(&on_window_event);
  ASSERT_TRUE(setup(app, {}));
  EXPECT_FALSE(desktop->user_close("main"));
  ASSERT_TRUE(desktop->window("main"));
  EXPECT_FALSE(main().visible);

  desktop->user_minimize("main");
  // on_second_launch restores the minimized main, shows it and gives it focus.
  on_second_launch(app);
  EXPECT_FALSE(main().minimized);
  EXPECT_TRUE(main().visible);
  EXPECT_TRUE(main().focused);

  // Another window closes as usual.
  zf::WindowSpec other = MainWindow{}.layout;
  other.label = "other";
  ASSERT_TRUE(app.create_window(other));
  EXPECT_TRUE(desktop->user_close("other"));
  EXPECT_FALSE(desktop->window("other"));
}

TEST_F(Shell, ReopenOpensThePanelEvenWhenVisible) {
  ASSERT_TRUE(setup(app, {}));
  (void)app.window("main")->hide();
  // Reopen shows main for both values of the event's flag.
  on_run_event(app, zf::RunEvent{zf::RunEvent::Kind::Reopen, false, 0});
  EXPECT_TRUE(main().visible);
  on_run_event(app, zf::RunEvent{zf::RunEvent::Kind::Reopen, true, 0});
  EXPECT_TRUE(main().visible);
  // Exit with nothing running does nothing.
  on_run_event(app, zf::RunEvent{zf::RunEvent::Kind::Exit, false, 0});
}

// The whole program in this process: the tray's "Salir" ends it through the
// exit path with status 0.
TEST(Run, TheTraysQuitEndsTheProgram) {
  test_support::TempDir dir;
  fs::create_directory(dir.path() / "run");
  // The runtime folder exists with owner-only access before run starts. The single-instance socket
  // is looked for under it at the end.
  fs::permissions(dir.path() / "run", fs::perms::owner_all);
  const std::map<std::string, std::string> env{{"HOME", dir.path().string()},
                                               {"XDG_CONFIG_HOME", (dir.path() / "c").string()},
                                               {"XDG_DATA_HOME", (dir.path() / "d").string()},
                                               {"XDG_RUNTIME_DIR", (dir.path() / "run").string()}};
  auto desktop = std::make_shared<zf::sim::Desktop>();
  std::ostringstream out, err;
  std::istringstream in;
  RunOptions options;
  options.in = &in;
  options.out = &out;
  options.err = &err;
  options.desktop = desktop;
  // Every environment lookup is answered only from this map, so all of the program's folders fall
  // inside the temporary directory.
  options.env = [env](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  // No browser is opened and no signal handlers are installed, because the program shares this
  // test process.
  options.open_browser = false;
  options.handle_signals = false;
  std::mutex m;
  std::condition_variable cv;
  bool ready = false;
  bool exited = false;
  // Runs once the app is ready: it attaches a listener that does nothing and wakes the waiting
  // test thread.
  options.on_ready = [&](zf::App& a) {
    a.listen([](const zf::Emitted&) {});
    std::lock_guard lock(m);
    ready = true;
    cv.notify_all();
  };
  int status = -1;
  // run blocks until the program exits, so it runs on its own thread while this thread drives the
  // tray.
  std::jthread program([&] {
    status = run(std::move(options));
    std::lock_guard lock(m);
    exited = true;
    cv.notify_all();
  });
  {
    std::unique_lock lock(m);
    // If the wait times out, the program's error output is printed to show why it never became
    // ready.
    ASSERT_TRUE(cv.wait_for(lock, 60s, [&] { return ready; })) << err.str();
  }
  EXPECT_TRUE(desktop->window("main")->visible);
  auto tray = desktop->tray("main");
  ASSERT_TRUE(tray);
  std::string quit;
  // The quit item is found by its text because its id is not fixed in advance.
  for (const auto& item : tray->layout.menu)
    if (item.text == "Salir") quit = item.id;
  ASSERT_FALSE(quit.empty());
  desktop->user_choose_menu_item("main", quit);
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 60s, [&] { return exited; }));
  }
  program.join();
  EXPECT_EQ(status, 0) << err.str();
  // At start the program prints its local address on standard output.
  EXPECT_TRUE(out.str().starts_with("http://127.0.0.1:")) << out.str();
  // The lock is released: the next start becomes the running copy.
  EXPECT_FALSE(fs::exists(dir.path() / "run" / "com.quenlar.app" / "instance" / "socket"));
}

}  // namespace
}  // namespace zentar::desktop
