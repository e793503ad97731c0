/*
 * Checks the tray module against the simulated framework desktop: the badge image pixel by pixel,
 * the tooltip for each state and sign-in value, the menu tray::create builds, and how state,
 * account, menu choices and icon clicks change the tray or the main window. The module keeps its
 * shown state and sign-in flag in globals that outlive a single test, so the fixture resets them
 * before each one.
 */
#include "zentar/desktop/dictation/tray.hpp"

#include <array>
#include <thread>
#include <tuple>

#include "overlay_fixture.hpp"

namespace zentar::desktop::fixture {
namespace {

struct Tray : OverlayTest {
  void SetUp() override {
    OverlayTest::SetUp();
    reset_module();
  }
  static void reset_module() {
    tray::SIGNED_IN.store(false);
    std::lock_guard lock(tray::SHOWN.mutex);
    // 3 matches the Unavailable look that create shows.
    tray::SHOWN.state = 3;
  }
  zf::TraySpec shown_spec() { return desktop->tray("main")->layout; }
  std::vector<bool> pauses;
  // Records each value the pause handler receives, in order.
  tray::PauseHandler on_pause = [this](bool p) { pauses.push_back(p); };
};

std::array<std::uint8_t, 4> pixel(const zf::Image& image, int row, int col) {
  // Row-major with four bytes per pixel: row 15, column 24 starts at (15 × 32 + 24) × 4 = 1936.
  const auto at = static_cast<std::size_t>((row * 32 + col) * 4);
  return {image.rgba[at], image.rgba[at + 1], image.rgba[at + 2], image.rgba[at + 3]};
}

TEST(TrayBadge, PixelsFollowTheDrawingFormula) {
  struct Case {
    std::uint8_t state;
    int row, col;
    std::array<std::uint8_t, 4> rgba;
  };
  // Corner outside the disc; middle pixels show the base colour; (15, 24)
  // sits on the ring; (15, 29) on the soft edge; (15, 30) just outside it.
  const std::vector<Case> cases = {
      {0, 0, 0, {138, 151, 168, 0}},      {0, 15, 15, {138, 151, 168, 255}}, {0, 15, 24, {192, 199, 208, 255}},
      {0, 15, 29, {138, 151, 168, 252}},  {0, 15, 30, {138, 151, 168, 0}},   {0, 6, 15, {189, 196, 206, 255}},
      {1, 16, 16, {15, 122, 112, 255}},   {1, 15, 24, {126, 183, 178, 255}}, {1, 6, 15, {120, 180, 174, 255}},
      {1, 15, 29, {15, 122, 112, 252}},   {2, 15, 24, {192, 199, 208, 255}}, {2, 15, 15, {138, 151, 168, 255}},
      {3, 15, 15, {183, 121, 31, 255}},   {3, 15, 24, {216, 183, 134, 255}}, {3, 6, 15, {214, 179, 129, 255}},
      {3, 15, 30, {183, 121, 31, 0}},
  };
  // At row 15, column 24, the distance from the centre at 15.5 is √(0.25 + 72.25) ≈ 8.515. So ring
  // = 0.9 × (1 − 0.485) ≈ 0.464, and red = 138 × 0.536 + 255 × 0.464 ≈ 192.2, truncated to 192. At
  // column 29 the distance is ≈ 13.509, which leaves alpha ≈ 0.991, and 255 × 0.991 ≈ 252.7
  // truncates to 252.
  for (const auto& c : cases) {
    const auto image = tray::icon(c.state);
    ASSERT_EQ(image.width, 32u);
    ASSERT_EQ(image.height, 32u);
    ASSERT_EQ(image.rgba.size(), 4096u);
    EXPECT_EQ(pixel(image, c.row, c.col), c.rgba) << "state " << int(c.state) << " at " << c.row << "," << c.col;
  }
  // Idle and paused share one badge; the tooltip tells them apart.
  EXPECT_EQ(tray::icon(0), tray::icon(2));
  EXPECT_NE(tray::icon(0), tray::icon(1));
}

TEST(TrayBadge, TooltipPerStateAndSignInState) {
  struct Case {
    std::uint8_t state;
    bool signed_in;
    std::string tooltip;
  };
  const std::vector<Case> cases = {
      {0, true, "Quenlar: listo (Control + Opción)"},   {0, false, "Quenlar: entre con su cuenta"},
      {1, true, "Quenlar: escuchando"},                 {1, false, "Quenlar: escuchando"},
      {2, false, "Quenlar: atajo en pausa"},            {3, true, "Quenlar: dictado no disponible"},
  };
  for (const auto& c : cases) {
    // Set per case because the state-0 tooltip reads the flag at call time.
    tray::SIGNED_IN.store(c.signed_in);
    EXPECT_EQ(tray::TrayState::tooltip(c.state), c.tooltip);
  }
  // Reset so later tests in the same process start signed out.
  tray::SIGNED_IN.store(false);
}

TEST_F(Tray, CreatedWithTheLoadingLookAndItsMenu) {
  ASSERT_TRUE(tray::create(app, on_pause, std::string("ana@example.com")));
  const auto layout = shown_spec();
  EXPECT_EQ(layout.icon, tray::icon(3));
  // The loading text shows even though SIGNED_IN is now set, since create does not consult the
  // stored state.
  EXPECT_EQ(layout.tooltip, "Quenlar: cargando…");
  EXPECT_FALSE(layout.menu_on_left_click);
  ASSERT_EQ(layout.menu.size(), 5u);
  using K = zf::MenuItem::Kind;
  const std::vector<std::tuple<K, std::string, std::string, bool>> menu = {
      {K::Check, "pause", "Pausar el atajo", false}, {K::Separator, "", "", false}, {K::Normal, "open", "Abrir panel", false},
      {K::Separator, "", "", false},                 {K::Normal, "quit", "Salir", false}};
  for (std::size_t i = 0; i < menu.size(); ++i) {
    const auto& [kind, id, text, checked] = menu[i];
    EXPECT_EQ(layout.menu[i].kind, kind) << i;
    EXPECT_EQ(layout.menu[i].id, id) << i;
    EXPECT_EQ(layout.menu[i].text, text) << i;
    EXPECT_TRUE(layout.menu[i].enabled) << i;
    EXPECT_EQ(layout.menu[i].checked, checked) << i;
  }
  EXPECT_TRUE(tray::SIGNED_IN.load());
  // The signed-in state before the first state keeps the loading state's tooltip.
  tray::set_account(app, std::nullopt);
  // SHOWN still holds 3 from the reset, so rebuilding the tooltip replaces the loading text with
  // the unavailable one.
  EXPECT_EQ(shown_spec().tooltip, "Quenlar: dictado no disponible");
}

TEST_F(Tray, CreationErrorIsReturned) {
  desktop->fail("create_tray");
  EXPECT_FALSE(tray::create(app, on_pause, std::nullopt));
}

TEST_F(Tray, StateSetsBadgeAndTooltipAndAccountRebuildsIt) {
  // Before the tray exists the state is only stored.
  tray::set_state(app, 0);
  EXPECT_EQ(tray::shown(), 0);
  ASSERT_TRUE(tray::create(app, on_pause, std::nullopt));
  // create ignores the stored 0 and shows the loading tooltip until a later call rebuilds it.
  EXPECT_EQ(shown_spec().tooltip, "Quenlar: cargando…");
  tray::set_account(app, std::string("ana@example.com"));
  EXPECT_EQ(shown_spec().tooltip, "Quenlar: listo (Control + Opción)");
  tray::set_state(app, tray::TrayState::Listening);
  EXPECT_EQ(shown_spec().tooltip, "Quenlar: escuchando");
  EXPECT_EQ(shown_spec().icon, tray::icon(1));
  tray::set_state(app, 0);
  tray::set_account(app, std::nullopt);
  EXPECT_EQ(shown_spec().tooltip, "Quenlar: entre con su cuenta");
  tray::set_signed_in(app, true);
  EXPECT_EQ(shown_spec().tooltip, "Quenlar: listo (Control + Opción)");
  tray::set_signed_in(app, false);
  // set_signed_in changes only the tooltip, so the icon is still the one set_state(0) drew.
  EXPECT_EQ(shown_spec().icon, tray::icon(0));
}

TEST_F(Tray, PauseTogglesAndClicksOpenThePanel) {
  zf::WindowSpec main;
  main.label = "main";
  main.visible = false;
  main.focused = false;
  ASSERT_TRUE(app.create_window(main));
  // Hidden, unfocused and minimized, so the later click must undo all three.
  ASSERT_TRUE(app.window("main")->minimize());
  ASSERT_TRUE(tray::create(app, on_pause, std::nullopt));

  // The check mark toggles with each choice and the handler reports it, first true and then false;
  // an unknown id calls nothing.
  desktop->user_choose_menu_item("main", "pause");
  desktop->user_choose_menu_item("main", "pause");
  desktop->user_choose_menu_item("main", "other");
  EXPECT_EQ(pauses, (std::vector<bool>{true, false}));

  // A right click and a left press only show the menu or nothing.
  using E = zf::TrayIconEvent;
  // Only a released left click opens the panel, so these three leave the window hidden.
  desktop->user_click_tray("main", {E::Kind::Click, zf::MouseButton::Right, zf::MouseButtonState::Up});
  desktop->user_click_tray("main", {E::Kind::Click, zf::MouseButton::Left, zf::MouseButtonState::Down});
  desktop->user_click_tray("main", {E::Kind::DoubleClick, zf::MouseButton::Left, zf::MouseButtonState::Up});
  EXPECT_FALSE(state("main").visible);
  desktop->user_click_tray("main", {E::Kind::Click, zf::MouseButton::Left, zf::MouseButtonState::Up});
  EXPECT_TRUE(state("main").visible);
  EXPECT_FALSE(state("main").minimized);
  EXPECT_TRUE(state("main").focused);

  ASSERT_TRUE(app.window("main")->hide());
  desktop->user_choose_menu_item("main", "open");
  EXPECT_TRUE(state("main").visible);
}

TEST_F(Tray, OpenWithoutMainWindowDoesNothingAndQuitExitsWithZero) {
  ASSERT_TRUE(tray::create(app, on_pause, std::nullopt));
  // With no main window, open_panel returns at once and creates none.
  tray::open_panel(app);
  EXPECT_TRUE(desktop->window_labels().empty());
  std::expected<int, std::string> result = std::unexpected("not run");
  // app.run blocks, so it runs on its own thread while the test waits for it to be ready before
  // choosing quit.
  std::jthread loop([&] { result = app.run({}, {}); });
  ASSERT_TRUE(app.wait_ready(20s));
  desktop->user_choose_menu_item("main", "quit");
  loop.join();
  // The quit item's exit(0) makes run return 0.
  EXPECT_EQ(result, 0);
}

}  // namespace
}  // namespace zentar::desktop::fixture
