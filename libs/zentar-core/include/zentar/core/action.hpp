#pragma once
// One typing step handed to a writer.
#include <cstddef>
#include <string>
#include <variant>

namespace zentar::core {

struct Action {
  // Type the text at the caret.
  struct Type {
    std::string text;
    bool operator==(const Type&) const = default;
  };
  // Press the erase key `erase` times, then type `text`.
  struct Replace {
    std::string text;
    std::size_t erase = 0;
    bool operator==(const Replace&) const = default;
  };

  std::variant<Type, Replace> step;
  bool operator==(const Action&) const = default;
};

}  // namespace zentar::core
