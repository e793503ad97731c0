#pragma once
// Templates: "plantilla" and a name insert a prepared text.
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "zentar/text/tokens.hpp"

namespace zentar::text::templates {

struct Template {
  std::string name;
  std::string text;
  bool operator==(const Template&) const = default;
};

// The cleaned list: the input is only read.
std::vector<Template> normalize(std::span<const Template> templates);

class Templates {
 public:
  Templates() = default;
  // Takes an already normalised list.
  explicit Templates(std::vector<Template> normalized);
  Toks apply(Toks tokens) const;
  std::size_t stable_limit(std::span<const std::string> words, std::size_t limit) const;
};

}  // namespace zentar::text::templates
