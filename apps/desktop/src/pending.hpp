#pragma once
// Stand-ins for subsystems whose code lands separately: each answers as "off"
// or "empty". The integrator replaces each with the real call in lib.cpp and
// deletes it here as its subsystem lands.
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "zentar/desktop/lib.hpp"
#include "zentar/framework/app.hpp"

namespace zentar::desktop::pending {

// ---- Managed state (registered in this order by manage_state)
void manage_updates(framework::App& app);     // actualizacion: Updates, up to date
void manage_recordings(framework::App& app);  // grabacion::manage: idle
void manage_sidecar(framework::App& app);     // Sidecar: state "off", no client
void manage_components(framework::App& app);  // componentes: empty maps
// dictation::manage: Controller and EngineStatus; gives dictation::start bound
// to the receiving end of the channel.
DictationStart manage_dictation(framework::App& app);

// ---- Setup steps
void voz_start(framework::App& app);
void componentes_start(framework::App& app);
void actualizacion_start(framework::App& app);
void switch_language_tool(framework::App& app, bool on);
// The tray's pause item: Msg::Pause to the dictation controller.
std::function<void(bool paused)> pause_handler(framework::App& app);

// ---- Run events
void sidecar_stop(framework::App& app);
void cancel_summary(framework::App& app);

// ---- Account session call-outs
void voz_signed_out(const framework::App& app);
void voz_withdraw_if_pending(const framework::App& app);
void dictation_forget(const framework::App& app);  // dictation::forget, then Msg::Reload
void dictation_reload(const framework::App& app);  // Msg::Reload
void recordings_forget(const framework::App& app);  // grabacion::forget

}  // namespace zentar::desktop::pending

#include "zentar/desktop/actualizacion.hpp"
namespace zentar::desktop::pending {
// The server client's extra update check (actualizacion's Updates).
std::shared_ptr<actualizacion::SelfUpdate> self_update(framework::App& app);
}  // namespace zentar::desktop::pending
