#pragma once
// The last stage of both pipelines: tokens to finished text.
#include <string>
#include <string_view>

#include "zentar/text/tokens.hpp"

namespace zentar::text::format {

// Tidies marks, closes paragraphs with a period, spaces and capitalises.
std::string render(Toks tokens);

// The first character replaced by its full upper-case mapping ("ß" -> "SS").
std::string capitalize(std::string_view s);

}  // namespace zentar::text::format
