#pragma once
// The application's services as start-up registers and starts them, and the
// calls the account session and the run events make into them: one place that
// ties the shell to the dictation engine, the component store, the update
// checker, the grammar server, the recordings and voice donation.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "zentar/desktop/componentes/actualizacion.hpp"
#include "zentar/desktop/app/context.hpp"
#include "zentar/desktop/app/lib.hpp"
#include "zentar/framework/app.hpp"

namespace zentar::desktop::services {

// Build settings the services need; registered by `run` before the managed
// state. Without it (tests of the shell alone) the defaults hold.
struct Settings {
  ComponentSettings components;
  UpdaterSettings updater;
  std::string version;
};

// ---- Managed state (registered in this order by manage_state)
void manage_updates(framework::App& app);
void manage_recordings(framework::App& app);
void manage_sidecar(framework::App& app);
void manage_components(framework::App& app);
// Controller and EngineStatus; gives dictation::start bound to the receiving
// end of the channel.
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
// Closes the dictation controller's channel, so its thread ends with the program.
void dictation_stop(framework::App& app);

// ---- Account session call-outs
void voz_signed_out(const framework::App& app);
void voz_withdraw_if_pending(const framework::App& app);
void dictation_forget(const framework::App& app);  // dictation::forget, then Msg::Reload
void dictation_reload(const framework::App& app);  // Msg::Reload
void recordings_forget(const framework::App& app);  // grabacion::forget

// The server client's extra update check, and letting go of it at exit.
std::shared_ptr<actualizacion::SelfUpdate> self_update(framework::App& app);
void release_self_update(framework::App& app);

}  // namespace zentar::desktop::services
