#pragma once
// Voice commands: spoken punctuation, breaks and erase.
#include <span>
#include <string>
#include <string_view>

#include "zentar/text/tokens.hpp"

namespace zentar::text::commands {

Toks apply_multi(const Toks& tokens);
Toks apply_single(Toks tokens);
Toks apply_erase(Toks tokens);
bool has_erase(std::span<const std::string> words);

}  // namespace zentar::text::commands
