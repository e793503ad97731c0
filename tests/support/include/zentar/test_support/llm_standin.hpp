#pragma once
// A component folder laid out like "resumen" whose "llama-server" is the
// stand-in language-model server and whose "modelo.gguf" is its script (see
// tests/support/llm-standin/main.cpp for the script's members).
#include <filesystem>
#include <string>
#include <vector>

#include "zentar/base/json.hpp"
#include "zentar/test_support/files.hpp"

namespace zentar::test_support {

class LlmComponent {
 public:
  explicit LlmComponent(const base::json::Json& script);

  const std::filesystem::path& dir() const { return dir_.path(); }
  std::filesystem::path server() const { return dir() / "llama-server"; }
  std::filesystem::path model() const { return dir() / "modelo.gguf"; }
  // What the stand-in recorded, one entry per start, check or request.
  std::vector<base::json::Json> log() const;
  // Only the entries of one kind ("start", "health", "chat", ...).
  std::vector<base::json::Json> log(const std::string& kind) const;

 private:
  TempDir dir_;
};

// One chat reply of a script.
base::json::Json llm_reply(const std::string& content, const std::string& finish_reason = "stop");

}  // namespace zentar::test_support
