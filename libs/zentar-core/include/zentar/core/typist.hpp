#pragma once
// Turns dictated words into typing actions that fit the text before the caret,
// handing out only what differs from what it has typed already.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zentar/core/action.hpp"
#include "zentar/text/corrector.hpp"
#include "zentar/text/languagetool.hpp"

namespace zentar::core {

class Typist {
 public:
  explicit Typist(text::Corrector corrector);
  // The corrector forgets the words it saw in this dictation.
  ~Typist();
  Typist(Typist&& other) noexcept;
  Typist& operator=(Typist&&) = delete;
  Typist(const Typist&) = delete;
  Typist& operator=(const Typist&) = delete;

  // Replaces (and drops) any grammar-server client held.
  Typist with_language_tool(std::optional<text::lt::LanguageTool> client) &&;
  // Sets the leading space and the first word's case from the text before the
  // caret; an absent or empty text leaves both as they are.
  Typist with_context(std::optional<std::string_view> before_caret) &&;

  // `words` are the recogniser's words; `final` when the list is complete.
  std::optional<Action> update(std::span<const std::string> words, bool final, bool allow_replace);
  // The correction pipeline, then the grammar server's fixes when a client is held.
  std::string correct(std::string_view text);
  // The prefix and the first word's case applied to a corrected text.
  std::string in_context(std::string_view corrected) const;

  const std::string& typed() const { return typed_; }
  const std::string& prefix() const { return prefix_; }
  bool capital() const { return capital_; }
  bool has_language_tool() const { return language_tool_.has_value(); }
  std::uint8_t lt_failures() const { return lt_failures_; }

 private:
  std::string context_text(std::span<const std::string> words, std::size_t n, bool strip);

  text::Corrector corrector_;
  std::string typed_;
  std::optional<text::lt::LanguageTool> language_tool_;
  std::string prefix_;  // empty or one space
  std::size_t holdback_ = 0;
  std::size_t words_typed_ = 0;
  bool capital_ = true;
  std::uint8_t lt_failures_ = 0;
  bool owner_ = true;  // false once moved from
};

}  // namespace zentar::core
