#include "zentar/test_support/llm_standin.hpp"

#include <sstream>

namespace zentar::test_support {

LlmComponent::LlmComponent(const base::json::Json& script) {
  std::filesystem::create_symlink(ZENTAR_LLM_STANDIN, server());
  write_file(model(), script.dump());
}

std::vector<base::json::Json> LlmComponent::log() const {
  std::vector<base::json::Json> entries;
  std::istringstream in(read_file(dir() / "modelo.gguf.log"));
  for (std::string line; std::getline(in, line);) entries.push_back(base::json::Json::parse(line));
  return entries;
}

std::vector<base::json::Json> LlmComponent::log(const std::string& kind) const {
  std::vector<base::json::Json> entries;
  for (auto& e : log()) {
    if (e["kind"] == kind) entries.push_back(std::move(e));
  }
  return entries;
}

base::json::Json llm_reply(const std::string& content, const std::string& finish_reason) {
  return base::json::Json{{"content", content}, {"finishReason", finish_reason}};
}

}  // namespace zentar::test_support
