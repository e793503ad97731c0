#pragma once
// What the commands ask of the grammar server's switch. Until the grammar
// server's module is in this build, these answer as a server that is off:
// this is the one place to swap for `Sidecar::state` and
// `switch_language_tool`.
#include <string>

#include "zentar/framework/app.hpp"

namespace zentar::desktop::grammar_state {

// "off", "downloading", "starting", "ready" or "unavailable".
std::string spelling_state(const framework::App& app);
// Starts or stops the grammar server on a thread of its own; returns at once.
void switch_language_tool(const framework::App& app, bool on);

}  // namespace zentar::desktop::grammar_state
