#pragma once
// The command table the pages call through the page bridge.
#include "zentar/framework/app.hpp"

namespace zentar::desktop {

// Registers every command of the pages on the application. The commands find
// the server client's state (`desktop::App`) and the other subsystems by type
// among the managed state.
void install_commands(framework::App& app);

}  // namespace zentar::desktop
