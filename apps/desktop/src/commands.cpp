#include "zentar/desktop/commands.hpp"

#include "zentar/base/json.hpp"
#include "zentar/desktop/servidor.hpp"
#include "zentar/desktop/settings.hpp"

namespace zentar::desktop {

void install_commands(framework::App& app) {
  app.command("app_info", [](const framework::Invocation& call) -> framework::CommandResult {
    const auto& config = call.app->config();
    return framework::Json{{"name", config.product_name}, {"version", config.version}};
  });
  app.command("get_settings", [](const framework::Invocation& call) -> framework::CommandResult {
    return settings::to_json(Settings::load(call.app->state<desktop::App>()));
  });
}

}  // namespace zentar::desktop
