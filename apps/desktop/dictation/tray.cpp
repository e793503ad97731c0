/*
 * Builds and updates the tray: a 32 × 32 badge drawn per state, a tooltip per state, and a menu
 * whose choices open the main window, quit, or report the pause check mark. The last state set and
 * the sign-in flag live in two globals, so the tooltip can be rebuilt when sign-in changes without
 * the caller passing the state again. Calls made before create only store values. create itself
 * always shows the loading look, and later set_state or sign-in calls replace it.
 */
#include "zentar/desktop/dictation/tray.hpp"

#include <algorithm>
#include <cmath>

namespace zentar::desktop::tray {

// Read and written only under its mutex.
Shown SHOWN;
std::atomic<bool> SIGNED_IN{false};

namespace {

constexpr std::string_view PRODUCT = "Quenlar";
constexpr std::string_view HOTKEY = "Control + Opción";

struct Rgb {
  float r, g, b;
};

std::string named(std::string_view rest) { return std::string(PRODUCT) + std::string(rest); }

Rgb base_colour(TrayState state) {
  switch (state.value) {
    case 1:
      return {15, 122, 112};
    case 3:
      return {183, 121, 31};
    default:  // idle and paused look alike; the tooltip tells them apart
      return {138, 151, 168};
  }
}

// For example, 252.7 becomes 252 rather than rounding to 253.
std::uint8_t channel(float value) {
  // Fraction dropped toward zero, then limited to 255.
  const float cut = std::trunc(value);
  return static_cast<std::uint8_t>(std::clamp(cut, 0.0f, 255.0f));
}

// Does nothing while no tray exists, and a failed update is ignored.
void set_tooltip(const framework::App& app, TrayState state) {
  if (auto t = app.tray_by_id(TRAY_ID)) (void)t->set_tooltip(TrayState::tooltip(state));
}

}  // namespace

std::string TrayState::tooltip(TrayState state) {
  switch (state.value) {
    case 0:
      return SIGNED_IN.load(std::memory_order_acquire) ? named(": listo (" + std::string(HOTKEY) + ")")
                                                       : named(": entre con su cuenta");
    case 1:
      return named(": escuchando");
    case 2:
      return named(": atajo en pausa");
    default:
      return named(": dictado no disponible");
  }
}

framework::Image icon(TrayState state) {
  const Rgb base = base_colour(state);
  framework::Image image{32, 32, {}};
  image.rgba.reserve(32 * 32 * 4);
  for (int i = 0; i < 32; ++i) {
    for (int j = 0; j < 32; ++j) {
      const float di = static_cast<float>(i) - 15.5f;
      const float dj = static_cast<float>(j) - 15.5f;
      // d is the distance from this pixel to the image centre at 15.5, 15.5.
      const float d = std::sqrt(di * di + dj * dj);
      // The weight peaks at 0.9 where d = 9 and falls to zero one pixel to either side, blending
      // the base colour toward white.
      const float ring = 0.9f * std::clamp(1.0f - std::fabs(d - 9.0f), 0.0f, 1.0f);
      // Fully opaque inside d = 13.5, fading linearly to transparent at d = 14.5, which softens
      // the disc's edge.
      const float alpha = std::clamp(14.5f - d, 0.0f, 1.0f);
      image.rgba.push_back(channel(base.r * (1.0f - ring) + 255.0f * ring));
      image.rgba.push_back(channel(base.g * (1.0f - ring) + 255.0f * ring));
      image.rgba.push_back(channel(base.b * (1.0f - ring) + 255.0f * ring));
      image.rgba.push_back(channel(255.0f * alpha));
    }
  }
  return image;
}

TrayState shown() {
  std::lock_guard lock(SHOWN.mutex);
  return SHOWN.state;
}

void set_state(const framework::App& app, TrayState state) {
  {
    std::lock_guard lock(SHOWN.mutex);
    // Stored even without a tray, so a later sign-in change rebuilds the tooltip for this state.
    SHOWN.state = state;
  }
  auto t = app.tray_by_id(TRAY_ID);
  if (!t) return;
  (void)t->set_icon(icon(state));
  (void)t->set_tooltip(TrayState::tooltip(state));
}

void set_account(const framework::App& app, const std::optional<std::string>& email) {
  set_signed_in(app, email.has_value());
}

void set_signed_in(const framework::App& app, bool signed_in) {
  SIGNED_IN.store(signed_in, std::memory_order_seq_cst);
  // Only the tooltip depends on sign-in, so the icon is left as it is.
  set_tooltip(app, shown());
}

// Shows, unminimizes and focuses the window in that order, ignoring any failure.
void open_panel(const framework::App& app) {
  auto main = app.window("main");
  if (!main) return;
  (void)main->show();
  (void)main->unminimize();
  (void)main->set_focus();
}

std::expected<void, std::string> create(framework::App& app, PauseHandler on_pause,
                                        const std::optional<std::string>& email) {
  using framework::MenuItem;
  // Set before the tray is built, so any later tooltip rebuild reflects this account.
  SIGNED_IN.store(email.has_value(), std::memory_order_seq_cst);
  framework::TraySpec layout{
      .id = std::string(TRAY_ID),
      .icon = icon(TrayState::Unavailable),
      .tooltip = std::string(LOADING_TOOLTIP),
      .menu = {MenuItem::check("pause", "Pausar el atajo", true, false), MenuItem::separator(),
               MenuItem::item("open", "Abrir panel"), MenuItem::separator(), MenuItem::item("quit", "Salir")},
      .menu_on_left_click = false,
  };
  auto on_menu = [on_pause = std::move(on_pause)](framework::App& a, std::string_view id) {
    if (id == "open") {
      open_panel(a);
    } else if (id == "quit") {
      a.exit(0);
    } else if (id == "pause") {
      bool checked = false;
      // Reports the mark as the tray holds it when the choice arrives, or false if the tray or the
      // item is missing.
      if (auto t = a.tray_by_id(TRAY_ID)) checked = t->is_checked("pause").value_or(false);
      if (on_pause) on_pause(checked);
    }
  };
  // Only a released left click opens the panel; presses, double clicks and other buttons do
  // nothing.
  auto on_icon = [](framework::App& a, const framework::TrayIconEvent& e) {
    if (e.kind == framework::TrayIconEvent::Kind::Click && e.button == framework::MouseButton::Left &&
        e.state == framework::MouseButtonState::Up)
      open_panel(a);
  };
  auto made = app.create_tray(std::move(layout), std::move(on_menu), std::move(on_icon));
  if (!made) return std::unexpected(made.error());
  return {};
}

}  // namespace zentar::desktop::tray
