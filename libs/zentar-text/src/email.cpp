#include "zentar/text/email.hpp"

namespace zentar::text::email {

// Not built yet: no address is assembled.
Toks apply(const Toks& tokens) { return tokens; }
std::optional<std::string> part(const Tok*) { return std::nullopt; }

}  // namespace zentar::text::email
