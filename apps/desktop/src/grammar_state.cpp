#include "zentar/desktop/grammar_state.hpp"

namespace zentar::desktop::grammar_state {

std::string spelling_state(const framework::App&) { return "off"; }

void switch_language_tool(const framework::App&, bool) {}

}  // namespace zentar::desktop::grammar_state
