#pragma once
// Dictated e-mail addresses ("juan punto perez arroba ...") become one verbatim token.
#include <optional>
#include <string>

#include "zentar/text/tokens.hpp"

namespace zentar::text::email {

Toks apply(const Toks& tokens);
// The lower-cased label when the token is a word that can be part of an address.
std::optional<std::string> part(const Tok* token);

}  // namespace zentar::text::email
