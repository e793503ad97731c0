#pragma once
// Colombian legal writing: heading words in capitals, names of norms capitalised.
#include "zentar/text/tokens.hpp"

namespace zentar::text::style {

Toks apply(Toks tokens);

}  // namespace zentar::text::style
