// The application's services wired to the shell (see services.hpp).
#include "services.hpp"

#include "zentar/desktop/componentes/componentes.hpp"
#include "zentar/desktop/dictation/dictation.hpp"
#include "zentar/desktop/grabacion/grabacion.hpp"
#include "zentar/desktop/account/servidor.hpp"
#include "zentar/desktop/sidecar/sidecar.hpp"
#include "zentar/desktop/account/voz.hpp"

#include <mutex>

namespace zentar::desktop::services {

namespace {

Settings settings_of(const framework::App& app) {
  if (const auto* given = app.try_state<Settings>()) return *given;
  return {};
}

std::string api_base_of(const framework::App& app) {
  if (const auto* server = app.try_state<desktop::App>()) return server->api_base;
  return settings_of(app).components.api_base;
}

}  // namespace

void manage_updates(framework::App& app) {
  const Settings given = settings_of(app);
  actualizacion::Config config;
  config.api_base = api_base_of(app);
  config.updater.pubkey = given.updater.pubkey;
  config.updater.current_version = given.version;
  config.busy = {
      [] { return dictation::DICTATING.load(std::memory_order_acquire); },
      [] { return dictation::TRANSCRIBING.load(std::memory_order_acquire); },
      [] { return dictation::TYPING.load(std::memory_order_acquire); },
  };
  app.manage(std::make_shared<actualizacion::Updates>(std::move(config)));
}

void manage_recordings(framework::App& app) {
  grabacion::Hooks hooks;
  hooks.installed = [](const framework::App& a, std::string_view name) {
    framework::App copy = a;
    return componentes::installed(copy, std::string(name));
  };
  hooks.failure = [](const framework::App& a, std::string_view name) {
    framework::App copy = a;
    return componentes::failure(copy, std::string(name));
  };
  hooks.fetch_now = [](const framework::App& a, std::string_view name) {
    framework::App copy = a;
    return componentes::fetch_now(copy, std::string(name));
  };
  hooks.support_address = settings_of(app).components.support_email;
  grabacion::Recordings& recordings = grabacion::manage(app, std::move(hooks));
  // An update waits while a recording job runs; the flag lives as long as the
  // application, so the check holds it rather than the application.
  if (auto* updates = app.try_state<actualizacion::Updates>()) {
    const std::atomic<bool>* busy = &recordings.busy;
    updates->config.busy.push_back([busy] { return busy->load(std::memory_order_acquire); });
  }
}

void manage_sidecar(framework::App& app) {
  auto sidecar = std::make_shared<sidecar::Sidecar>();
  sidecar->hooks.installed = [](framework::App& a, const std::string& name) {
    return componentes::installed(a, name);
  };
  sidecar->hooks.wait_ready = [](framework::App& a, const std::string& name) {
    return componentes::wait_ready(a, name);
  };
  app.manage(sidecar);
}

void manage_components(framework::App& app) {
  const Settings given = settings_of(app);
  componentes::Config config;
  config.api_base = api_base_of(app);
  config.list_pubkey = given.components.list_pubkey;
  config.support_email = given.components.support_email;
  app.manage(std::make_shared<componentes::Components>(std::move(config)));
}

DictationStart manage_dictation(framework::App& app) {
  auto receiver = std::make_shared<base::Receiver<dictation::Msg>>(dictation::manage(app));
  return [receiver](framework::App& a) { dictation::start(a, std::move(*receiver)); };
}

void voz_start(framework::App& app) { voz::start(app); }
// A service that was never registered (the shell's own tests) is not started.
void componentes_start(framework::App& app) {
  if (app.try_state<componentes::Components>() != nullptr) componentes::start(app);
}
void actualizacion_start(framework::App& app) {
  if (app.try_state<actualizacion::Updates>() != nullptr) actualizacion::start(app);
}
void switch_language_tool(framework::App& app, bool on) {
  if (app.try_state<sidecar::Sidecar>() != nullptr) sidecar::switch_language_tool(app, on);
}

std::function<void(bool)> pause_handler(framework::App& app) {
  // The controller lives as long as the application and its tray; holding the
  // application itself here would keep it alive through its own tray.
  const auto* controller = app.try_state<dictation::Controller>();
  return [controller](bool paused) {
    if (controller != nullptr) controller->send(dictation::msg::Pause{paused});
  };
}

void sidecar_stop(framework::App& app) {
  if (auto* sidecar = app.try_state<sidecar::Sidecar>()) sidecar->stop();
}

void cancel_summary(framework::App& app) {
  if (app.try_state<grabacion::Recordings>() != nullptr) grabacion::cancel_summary(app);
}

void dictation_stop(framework::App& app) {
  if (auto* controller = app.try_state<dictation::Controller>()) controller->close();
}

void voz_signed_out(const framework::App& app) { voz::signed_out(app); }

// One more chance for a pending withdrawal while the token is still valid.
void voz_withdraw_if_pending(const framework::App& app) {
  if (voz::pending_here(app)) (void)voz::withdraw_on_server(app);
}

void dictation_forget(const framework::App& app) {
  if (app.try_state<dictation::Controller>() == nullptr) return;
  dictation::forget(app);
  dictation_reload(app);
}

void dictation_reload(const framework::App& app) {
  if (const auto* controller = app.try_state<dictation::Controller>()) controller->send(dictation::msg::Reload{});
}

void recordings_forget(const framework::App& app) {
  if (app.try_state<grabacion::Recordings>() != nullptr) {
    grabacion::forget(app);
    return;
  }
  // Nothing to wipe; the pages still hear that the recordings are idle.
  app.emit("grabacion", framework::Json{{"kind", "idle"}});
  app.emit("resumen", framework::Json{{"kind", "idle"}});
}

namespace {
// The server client's handle on the update checks. It holds the application,
// which holds the server client, so the exit lets go of it.
class ShellSelfUpdate final : public actualizacion::SelfUpdate {
 public:
  explicit ShellSelfUpdate(framework::App app) : app_(std::move(app)) {}
  void check_now() override {
    std::optional<framework::App> app;
    {
      std::lock_guard lock(mutex_);
      app = app_;
    }
    if (app && app->try_state<actualizacion::Updates>() != nullptr) actualizacion::check_now(*app);
  }
  void release() {
    std::lock_guard lock(mutex_);
    app_.reset();
  }

 private:
  std::mutex mutex_;
  std::optional<framework::App> app_;
};
}  // namespace

std::shared_ptr<actualizacion::SelfUpdate> self_update(framework::App& app) {
  return std::make_shared<ShellSelfUpdate>(app);
}

void release_self_update(framework::App& app) {
  if (auto* server = app.try_state<desktop::App>()) {
    if (auto* own = dynamic_cast<ShellSelfUpdate*>(server->updates.get())) own->release();
  }
}

}  // namespace zentar::desktop::services
