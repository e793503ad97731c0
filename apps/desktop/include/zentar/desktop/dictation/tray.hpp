#pragma once
// The menu-bar tray: a round badge drawn in code whose colour tells the
// dictation state, a tooltip saying it in words, and the menu that pauses
// the hotkey, opens the panel and quits.
#include <atomic>
#include <expected>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "zentar/framework/app.hpp"

namespace zentar::desktop::tray {

// The dictation state shown by the tray: 0 idle, 1 listening, 2 hotkey
// paused, 3 unavailable (or still loading). Plain numbers convert to it.
struct TrayState {
  std::uint8_t value = 3;

  constexpr TrayState() = default;
  constexpr TrayState(std::uint8_t v) : value(v) {}  // NOLINT: numbers are states
  constexpr operator std::uint8_t() const { return value; }

  static const TrayState Idle;
  static const TrayState Listening;
  static const TrayState Paused;
  static const TrayState Unavailable;

  // The tooltip of a state; the idle one depends on `SIGNED_IN`.
  static std::string tooltip(TrayState state);
};
inline constexpr TrayState TrayState::Idle{0};
inline constexpr TrayState TrayState::Listening{1};
inline constexpr TrayState TrayState::Paused{2};
inline constexpr TrayState TrayState::Unavailable{3};

// The tray's identifier in the framework.
inline constexpr std::string_view TRAY_ID = "main";
// Shown from creation until the first state is set.
inline constexpr std::string_view LOADING_TOOLTIP = "Quenlar: cargando…";

// The state last set, so the tooltip can be rebuilt when the signed-in state
// changes. Held only to store or read the number.
struct Shown {
  std::mutex mutex;
  TrayState state{3};
};
extern Shown SHOWN;
// Whether an account is signed in; only the idle tooltip depends on it.
extern std::atomic<bool> SIGNED_IN;

// What the "pause" item does with its new check mark (the dictation
// controller's `Msg::Pause`). Called on the main thread; must not block.
using PauseHandler = std::function<void(bool paused)>;

// Builds the menu and the tray icon "main" with the loading look; `email` is
// the account session's signed-in e-mail (none when nobody is signed in). An
// error of the framework stops the start-up.
std::expected<void, std::string> create(framework::App& app, PauseHandler on_pause,
                                        const std::optional<std::string>& email);
// Stores the state, then sets the badge and tooltip of the tray (when it exists).
void set_state(const framework::App& app, TrayState state);
// The state last set.
TrayState shown();
// Shows, unminimises and focuses the main window; nothing when it is gone.
void open_panel(const framework::App& app);
// The 32 × 32 RGBA badge of a state.
framework::Image icon(TrayState state);
// Called whenever the account session's signed-in state changes.
void set_account(const framework::App& app, const std::optional<std::string>& email);
// The same for a listener that knows only whether someone is signed in.
void set_signed_in(const framework::App& app, bool signed_in);

}  // namespace zentar::desktop::tray
