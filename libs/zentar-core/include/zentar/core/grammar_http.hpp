#pragma once
// The grammar-server client over the project's HTTP client.
#include <chrono>
#include <cstdint>

#include "zentar/text/languagetool.hpp"

namespace zentar::core {

// One form POST through zentar::http::send: redirects never followed, the
// time-out bounds the whole exchange.
text::lt::Transport http_transport();
// LanguageTool::local with that transport.
text::lt::LanguageTool local_language_tool(std::uint16_t port, std::chrono::milliseconds timeout);

}  // namespace zentar::core
