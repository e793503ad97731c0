#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "zentar/framework/app.hpp"
#include "zentar/framework/sim.hpp"

namespace zf = zentar::framework;
using namespace std::chrono_literals;

namespace {

struct Counter {
  int value = 0;
};
struct Other {
  std::string text;
};

zf::WindowSpec layout(std::string label, double w = 800, double h = 600, bool visible = false) {
  zf::WindowSpec s;
  s.label = std::move(label);
  s.title = "t";
  s.inner_size = {w, h};
  s.visible = visible;
  s.focused = false;
  return s;
}

struct FrameworkApp : ::testing::Test {
  std::shared_ptr<zf::sim::Desktop> desktop = std::make_shared<zf::sim::Desktop>();
  zf::App app{zf::AppConfig{"com.example.test", "Prueba", "1.0.0", {}}, desktop};
};

// Runs the event loop on its own thread for the test's lifetime.
struct Loop {
  zf::App app;
  std::expected<int, std::string> result;
  std::jthread thread;
  explicit Loop(zf::App a, zf::RunEventHandler on_run = {}, zf::SetupFn setup = {}) : app(std::move(a)) {
    thread = std::jthread([this, on_run, setup] { result = app.run(setup, on_run); });
    EXPECT_TRUE(app.wait_ready(10s));
  }
  ~Loop() {
    app.exit(0);
    thread.join();
  }
};

}  // namespace

TEST_F(FrameworkApp, ManagedStateIsFoundByType) {
  app.manage_new<Counter>();
  app.manage(std::make_shared<Other>(Other{"x"}));
  app.state<Counter>().value = 7;
  zf::App copy = app;
  EXPECT_EQ(copy.state<Counter>().value, 7);
  EXPECT_EQ(copy.state<Other>().text, "x");
  EXPECT_EQ(app.try_state<std::string>(), nullptr);
}

TEST_F(FrameworkApp, RegisteringATypeTwiceIsAProgrammingError) {
  app.manage_new<Counter>();
  EXPECT_DEATH(app.manage_new<Counter>(), "managed state registered twice");
  EXPECT_DEATH((void)app.state<Other>(), "never registered");
}

TEST_F(FrameworkApp, WindowsByLabelShowHideFocusTitle) {
  ASSERT_TRUE(app.create_window(layout("main")));
  ASSERT_TRUE(app.create_window(layout("bubble")));
  EXPECT_FALSE(app.create_window(layout("main")));
  EXPECT_FALSE(app.window("nope"));
  auto main = *app.window("main");
  EXPECT_FALSE(*main.is_visible());
  ASSERT_TRUE(main.set_title("Quenlar"));
  EXPECT_EQ(*main.title(), "Quenlar");
  ASSERT_TRUE(main.show());
  ASSERT_TRUE(main.set_focus());
  EXPECT_TRUE(*main.is_visible());
  EXPECT_TRUE(*main.is_focused());
  ASSERT_TRUE(main.minimize());
  EXPECT_FALSE(*main.is_focused());
  ASSERT_TRUE(main.unminimize());
  EXPECT_FALSE(*main.is_minimized());
  ASSERT_TRUE(main.hide());
  EXPECT_FALSE(*main.is_visible());
  EXPECT_EQ(app.windows().size(), 2u);

  auto bubble = *app.window("bubble");
  ASSERT_TRUE(bubble.set_ignore_cursor_events(true));
  ASSERT_TRUE(bubble.show_passive());
  auto state = *desktop->window("bubble");
  EXPECT_TRUE(state.visible && state.passive && state.ignore_cursor_events);
  EXPECT_FALSE(state.focused);
  ASSERT_TRUE(bubble.hide_passive());
  EXPECT_FALSE(desktop->window("bubble")->visible);

  desktop->fail("show", "main");
  EXPECT_FALSE(main.show());
  main.destroy();
  EXPECT_FALSE(app.window("main"));
  EXPECT_FALSE(main.show());
}

TEST_F(FrameworkApp, GeometryFollowsTheMonitorScale) {
  desktop->set_monitors({zf::Monitor{"left", {0, 0}, {2880, 1800}, {{0, 50}, {2880, 1710}}, 2.0},
                         zf::Monitor{"right", {2880, 0}, {1024, 768}, {{2880, 0}, {1024, 700}}, 1.0}},
                        0);
  auto w = *app.create_window(layout("main", 1100, 720));
  EXPECT_EQ(*w.inner_size(), (zf::PhysicalSize{2200, 1440}));
  EXPECT_EQ(*w.outer_size(), (zf::PhysicalSize{2200, 1496}));  // 28-point title bar at scale 2
  EXPECT_EQ((*w.current_monitor())->name, "left");
  EXPECT_EQ(*w.scale_factor(), 2.0);
  ASSERT_TRUE(w.center());
  EXPECT_EQ(*w.outer_position(), (zf::PhysicalPosition{340, 157}));
  EXPECT_EQ(*w.inner_position(), (zf::PhysicalPosition{340, 213}));
  ASSERT_TRUE(w.set_size(zf::LogicalSize{500, 300}));
  EXPECT_EQ(*w.inner_size(), (zf::PhysicalSize{1000, 600}));
  ASSERT_TRUE(w.set_position(zf::PhysicalPosition{3000, 10}));
  EXPECT_EQ((*w.current_monitor())->name, "right");
  ASSERT_TRUE(w.set_position(zf::LogicalPosition{3000.5, 10}));  // scale 1 there
  EXPECT_EQ(*w.outer_position(), (zf::PhysicalPosition{3001, 10}));
  desktop->user_move("main", {-9000, -9000});
  EXPECT_FALSE(*w.current_monitor());
  desktop->fail_monitors(true);
  EXPECT_FALSE(w.current_monitor());
  EXPECT_FALSE(app.available_monitors());
}

TEST_F(FrameworkApp, CloseRequestCanBeCancelled) {
  std::vector<std::pair<std::string, zf::WindowEvent::Kind>> seen;
  app.on_window_event([&](const zf::Window& w, zf::WindowEvent& e) {
    seen.emplace_back(w.label(), e.kind);
    if (e.kind == zf::WindowEvent::Kind::CloseRequested && w.label() == "main") {
      e.prevent_close();
      (void)w.hide();
    }
  });
  auto main = *app.create_window(layout("main", 800, 600, true));
  ASSERT_TRUE(app.create_window(layout("other")));
  Loop loop(app);
  EXPECT_FALSE(desktop->user_close("main"));
  EXPECT_TRUE(app.window("main"));
  EXPECT_FALSE(*main.is_visible());
  EXPECT_TRUE(desktop->user_close("other"));
  EXPECT_FALSE(app.window("other"));
  using K = zf::WindowEvent::Kind;
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, K>>{
                      {"main", K::CloseRequested}, {"other", K::CloseRequested}, {"other", K::Destroyed}}));
}

TEST_F(FrameworkApp, EventsReachListenersWithTheirTarget) {
  std::vector<zf::Emitted> got;
  std::mutex m;
  const auto id = app.listen([&](const zf::Emitted& e) {
    std::lock_guard lock(m);
    got.push_back(e);
  });
  app.emit("dictation", {{"kind", "engineReady"}});
  app.emit_to("review", "review", {{"text", ""}});
  auto w = *app.create_window(layout("bubble"));
  w.emit("level", 0.5);
  app.unlisten(id);
  app.emit("ignored", nullptr);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_FALSE(got[0].target);
  EXPECT_EQ(got[0].payload["kind"], "engineReady");
  EXPECT_EQ(got[1].target, "review");
  EXPECT_EQ(got[2].target, "bubble");
  EXPECT_EQ(got[2].name, "level");
}

TEST_F(FrameworkApp, CommandsAnswerOrFailWithAFrameworkError) {
  app.command("add", [](const zf::Invocation& call) -> zf::CommandResult {
    auto a = call.arg<int>("a");
    if (!a) return std::unexpected(a.error());
    auto b = call.optional_arg<int>("b");
    if (!b) return std::unexpected(b.error());
    return zf::Json(*a + b->value_or(0));
  });
  app.command("who", [](const zf::Invocation& call) -> zf::CommandResult { return zf::Json(call.window); });
  app.command("boom", [](const zf::Invocation&) -> zf::CommandResult { return std::unexpected("No se pudo."); });
  std::atomic<std::thread::id> async_thread;
  app.async_command("slow", [&](const zf::Invocation& call) -> zf::CommandResult {
    async_thread = std::this_thread::get_id();
    return zf::Json{{"app", call.app->config().product_name}};
  });
  EXPECT_TRUE(app.has_command("add"));
  EXPECT_DEATH(app.command("add", {}), "command registered twice");

  struct Case {
    std::string command;
    zf::Json args;
    std::optional<zf::Json> ok;
    std::string error_part;
  };
  const std::vector<Case> cases = {
      {"add", {{"a", 2}, {"b", 3}}, zf::Json(5), ""},
      {"add", {{"a", 2}, {"b", nullptr}}, zf::Json(2), ""},
      {"add", zf::Json::object(), std::nullopt, "invalid args `a` for command `add`"},
      {"add", {{"a", "dos"}}, std::nullopt, "invalid args `a` for command `add`"},
      {"add", zf::Json::array(), std::nullopt, "expected a JSON object"},
      {"who", zf::Json::object(), zf::Json("bubble"), ""},
      {"boom", zf::Json::object(), std::nullopt, "No se pudo."},
      {"missing", zf::Json::object(), std::nullopt, "command missing not found"},
      {"slow", zf::Json::object(), zf::Json{{"app", "Prueba"}}, ""},
  };
  for (const auto& c : cases) {
    auto r = app.invoke_wait("bubble", c.command, c.args);
    if (c.ok) {
      ASSERT_TRUE(r) << c.command << ": " << r.error();
      EXPECT_EQ(*r, *c.ok) << c.command;
    } else {
      ASSERT_FALSE(r) << c.command;
      EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
    }
  }
  EXPECT_NE(async_thread.load(), std::this_thread::get_id());
}

TEST_F(FrameworkApp, TrayMenuAndIconClicksReachTheirHandlers) {
  std::vector<std::string> chosen;
  std::vector<bool> pause_marks;
  int opened = 0;
  zf::TraySpec tray_spec{"main", zf::Image{1, 1, {1, 2, 3, 4}}, "cargando",
                         {zf::MenuItem::check("pause", "Pausar", true, false), zf::MenuItem::separator(),
                          zf::MenuItem::item("quit", "Salir")},
                         false};
  auto tray = app.create_tray(
      tray_spec,
      [&](zf::App& a, std::string_view id) {
        chosen.emplace_back(id);
        if (id == "pause") pause_marks.push_back(*a.tray_by_id("main")->is_checked("pause"));
      },
      [&](zf::App&, const zf::TrayIconEvent& e) {
        if (e.kind == zf::TrayIconEvent::Kind::Click && e.button == zf::MouseButton::Left &&
            e.state == zf::MouseButtonState::Up)
          ++opened;
      });
  ASSERT_TRUE(tray);
  EXPECT_FALSE(app.create_tray(tray_spec, {}, {}));
  Loop loop(app);
  desktop->user_choose_menu_item("main", "pause");
  desktop->user_choose_menu_item("main", "pause");
  desktop->user_choose_menu_item("main", "quit");
  desktop->user_click_tray("main", {zf::TrayIconEvent::Kind::Click, zf::MouseButton::Left, zf::MouseButtonState::Down});
  desktop->user_click_tray("main", {zf::TrayIconEvent::Kind::Click, zf::MouseButton::Left, zf::MouseButtonState::Up});
  EXPECT_EQ(chosen, (std::vector<std::string>{"pause", "pause", "quit"}));
  EXPECT_EQ(pause_marks, (std::vector<bool>{true, false}));
  EXPECT_EQ(opened, 1);
  ASSERT_TRUE(tray->set_tooltip("listo"));
  ASSERT_TRUE(tray->set_icon(zf::Image{1, 1, {9, 9, 9, 9}}));
  EXPECT_EQ(tray->state()->layout.tooltip, "listo");
  EXPECT_EQ(tray->state()->layout.icon.rgba, (std::vector<std::uint8_t>{9, 9, 9, 9}));
  EXPECT_FALSE(tray->is_checked("nope"));
}

TEST_F(FrameworkApp, FileDialogsAreScripted) {
  desktop->queue_open_answer(std::vector<std::filesystem::path>{"/tmp/a.wav"});
  desktop->queue_save_answer(std::filesystem::path("/tmp/b.txt"));
  zf::OpenDialogOptions open{"Elegir", {{"Audio", {"wav", "mp3"}}}, std::nullopt, false, false};
  auto first = app.open_dialog(open);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((**first)[0], "/tmp/a.wav");
  auto cancelled = app.open_dialog(open);
  ASSERT_TRUE(cancelled);
  EXPECT_FALSE(*cancelled);
  auto saved = app.save_dialog({"Guardar", {{"Texto", {"txt"}}}, std::nullopt, "acta.txt"});
  ASSERT_TRUE(saved && *saved);
  EXPECT_EQ(**saved, "/tmp/b.txt");
  EXPECT_EQ(desktop->open_dialogs_shown().size(), 2u);
  EXPECT_EQ(desktop->save_dialogs_shown().at(0).proposed_name, "acta.txt");
}

TEST_F(FrameworkApp, RunCreatesWindowsRunsSetupThenReadyAndExit) {
  zf::App configured{zf::AppConfig{"com.example.test", "Prueba", "1.0.0", {layout("main")}}, desktop};
  std::vector<std::string> order;
  std::mutex m;
  auto record = [&](std::string s) {
    std::lock_guard lock(m);
    order.push_back(std::move(s));
  };
  std::expected<int, std::string> result;
  std::jthread loop([&] {
    result = configured.run(
        [&](zf::App& a) -> std::expected<void, std::string> {
          record(a.window("main") ? "setup with main" : "setup without main");
          EXPECT_TRUE(a.is_main_thread());
          return {};
        },
        [&](zf::App& a, const zf::RunEvent& e) {
          if (e.kind == zf::RunEvent::Kind::Ready) record("ready");
          if (e.kind == zf::RunEvent::Kind::Reopen) record(e.has_visible_windows ? "reopen visible" : "reopen");
          if (e.kind == zf::RunEvent::Kind::Exit) record("exit " + std::to_string(e.exit_code));
          (void)a;
        });
  });
  ASSERT_TRUE(configured.wait_ready(10s));
  std::atomic<bool> on_loop = false;
  configured.run_on_main_thread_wait([&] { on_loop = configured.is_main_thread(); });
  EXPECT_TRUE(on_loop);
  desktop->user_reopen();
  configured.exit(3);
  loop.join();
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, 3);
  EXPECT_EQ(order, (std::vector<std::string>{"setup with main", "ready", "reopen", "exit 3"}));
  EXPECT_FALSE(configured.is_running());
}

TEST_F(FrameworkApp, SetupFailureEndsTheRunWithItsText) {
  bool ready = false;
  auto result = app.run([](zf::App&) -> std::expected<void, std::string> { return std::unexpected("sin bandeja"); },
                        [&](zf::App&, const zf::RunEvent&) { ready = true; });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "sin bandeja");
  EXPECT_FALSE(ready);
}

TEST_F(FrameworkApp, RestartRunsTheHookAfterTheExitEvent) {
  std::vector<std::string> order;
  app.set_restart_hook([&] { order.push_back("restart"); });
  std::expected<int, std::string> result;
  std::jthread loop([&] {
    result = app.run({}, [&](zf::App&, const zf::RunEvent& e) {
      if (e.kind == zf::RunEvent::Kind::Exit) order.push_back("exit");
    });
  });
  ASSERT_TRUE(app.wait_ready(10s));
  app.restart();
  loop.join();
  EXPECT_EQ(order, (std::vector<std::string>{"exit", "restart"}));
}
