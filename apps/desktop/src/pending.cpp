// Stand-ins for subsystems whose code lands separately (see pending.hpp).
#include "pending.hpp"


namespace zentar::desktop::pending {

namespace {
// Hold the places of the real state objects in the registration order.
struct UpdatesSlot {};
struct RecordingsSlot {};
struct SidecarSlot {
  std::string state = "off";
};
struct ComponentsSlot {};
struct ControllerSlot {};
struct EngineStatusSlot {};
}  // namespace

void manage_updates(framework::App& app) { app.manage_new<UpdatesSlot>(); }
void manage_recordings(framework::App& app) { app.manage_new<RecordingsSlot>(); }
void manage_sidecar(framework::App& app) { app.manage_new<SidecarSlot>(); }
void manage_components(framework::App& app) { app.manage_new<ComponentsSlot>(); }
DictationStart manage_dictation(framework::App& app) {
  app.manage_new<ControllerSlot>();
  app.manage_new<EngineStatusSlot>();
  return [](framework::App&) {};
}

void voz_start(framework::App&) {}
void componentes_start(framework::App&) {}
void actualizacion_start(framework::App&) {}
void switch_language_tool(framework::App&, bool) {}
std::function<void(bool)> pause_handler(framework::App&) {
  return [](bool) {};
}

void sidecar_stop(framework::App&) {}
void cancel_summary(framework::App&) {}

void voz_signed_out(const framework::App&) {}
void voz_withdraw_if_pending(const framework::App&) {}
void dictation_forget(const framework::App&) {}
void dictation_reload(const framework::App&) {}

// The recordings are idle already; the pages still hear that they are.
void recordings_forget(const framework::App& app) {
  app.emit("grabacion", framework::Json{{"kind", "idle"}});
  app.emit("resumen", framework::Json{{"kind", "idle"}});
}

}  // namespace zentar::desktop::pending

namespace zentar::desktop::pending {
namespace {
struct NoUpdates final : actualizacion::SelfUpdate {
  void check_now() override {}
};
}  // namespace
std::shared_ptr<actualizacion::SelfUpdate> self_update(framework::App&) { return std::make_shared<NoUpdates>(); }
}  // namespace zentar::desktop::pending
