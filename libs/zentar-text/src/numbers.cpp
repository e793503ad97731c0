#include "zentar/text/numbers.hpp"

namespace zentar::text::numbers {

// Not built yet.
Toks apply(Toks tokens) { return tokens; }

}  // namespace zentar::text::numbers
