#pragma once
// Dictated e-mail addresses ("juan punto perez arroba ...") become one verbatim token.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "zentar/text/tokens.hpp"

namespace zentar::text::email {

// The last labels a dictated domain may end with.
inline constexpr std::array<std::string_view, 11> EMAIL_ENDINGS = {"co",  "es",  "us",  "io",  "com", "org",
                                                                   "net", "edu", "gov", "mil", "info"};

// Each dictated address replaced by one verbatim token, written as it stands.
Toks apply(const Toks& tokens);
// The lower-cased label when the token is a word that can be part of an
// address (ASCII letters and digits only); nothing otherwise.
std::optional<std::string> part(const Tok* token);

}  // namespace zentar::text::email
