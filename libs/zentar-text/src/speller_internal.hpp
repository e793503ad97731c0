#pragma once
// Pieces of the speller shared by its source files.
#include <hunspell/hunspell.hxx>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "zentar/text/speller.hpp"

namespace zentar::text::spell {

// The texts the checker was loaded from: a copy is made by loading them again.
struct Speller::Source {
  std::string aff;
  std::string dic;  // the built-in lists already appended as .dic lines
};

// One Hunspell instance is not safe for concurrent use: every call holds the lock.
struct Speller::Checker {
  std::mutex lock;
  std::unique_ptr<Hunspell> hunspell;
  std::atomic<std::size_t> lookups{0};
};

struct Speller::Cache {
  std::mutex lock;
  std::unordered_map<std::string, std::optional<std::string>> map;
};

}  // namespace zentar::text::spell
