#include "zentar/text/style.hpp"

namespace zentar::text::style {

// Not built yet.
Toks apply(Toks tokens) { return tokens; }

}  // namespace zentar::text::style
