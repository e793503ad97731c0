#pragma once
// Templates: "plantilla" and a name insert a prepared text.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zentar/text/tokens.hpp"

namespace zentar::text::templates {

struct Template {
  std::string name;
  std::string text;
  bool operator==(const Template&) const = default;
};

// Limits of a normalised list (characters are Unicode scalar values).
inline constexpr std::size_t MAX_TEMPLATES = 200;
inline constexpr std::size_t MAX_NAME_CHARS = 60;
inline constexpr std::size_t MAX_TEXT_CHARS = 5000;

// The key form of one word: lower-cased, accents folded, only letters and digits kept.
std::string norm(std::string_view word);
// The key forms of the white-space-separated words of a name, empty ones left out.
std::vector<std::string> name_key(std::string_view name);

// The cleaned list: the input is only read.
std::vector<Template> normalize(std::span<const Template> templates);

// Contract: immutable once built, shared read-only between threads; apply()
// and stable_limit() never fail.
class Templates {
 public:
  Templates() = default;
  // Takes an already normalised list.
  explicit Templates(std::vector<Template> normalized);
  // Every "plantilla" followed by a template's name becomes the template's text.
  Toks apply(Toks tokens) const;
  // How many leading words of a growing dictation may be typed now.
  std::size_t stable_limit(std::span<const std::string> words, std::size_t limit) const;

 private:
  struct Entry {
    std::vector<std::string> key;
    std::string text;
  };
  // The longest key that is a prefix of `words`, if any.
  const Entry* longest_prefix(std::span<const std::string> words) const;
  std::vector<Entry> entries_;
  std::size_t longest_ = 0;  // words in the longest name
};

}  // namespace zentar::text::templates
