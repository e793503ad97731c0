#include "zentar/core/grammar_http.hpp"

#include "zentar/http/client.hpp"

namespace zentar::core {

text::lt::Transport http_transport() {
  return [](const std::string& url, std::string_view form_body,
            std::chrono::milliseconds timeout) -> std::expected<text::lt::HttpReply, std::string> {
    http::Request request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request.body = form_body;
    request.timeout = timeout;
    auto response = http::send(request);
    if (!response) return std::unexpected(response.error());
    return text::lt::HttpReply{response->status, std::move(response->body), response->complete};
  };
}

text::lt::LanguageTool local_language_tool(std::uint16_t port, std::chrono::milliseconds timeout) {
  return text::lt::LanguageTool::local(port, timeout, http_transport());
}

}  // namespace zentar::core
