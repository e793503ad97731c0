#include "zentar/text/commands.hpp"

namespace zentar::text::commands {

// Not built yet.
Toks apply_multi(const Toks& tokens) { return tokens; }
Toks apply_single(Toks tokens) { return tokens; }
Toks apply_erase(Toks tokens) { return tokens; }
bool has_erase(std::span<const std::string>) { return false; }

}  // namespace zentar::text::commands
