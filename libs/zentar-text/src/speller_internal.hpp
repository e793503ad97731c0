#pragma once
// Pieces of the speller shared by its source files (and checked by its tests).
#include <hunspell/hunspell.hxx>

#include <array>
#include <atomic>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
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

// A Hunspell checker from dictionary texts; `fd_folder` is where the
// process's open files can be opened by path.
std::expected<std::unique_ptr<Hunspell>, std::string> load_checker(std::string_view aff, std::string_view dic,
                                                                   const std::string& fd_folder = "/proc/self/fd");

// The byte edit distance of `levenshtein` when it is at most `max`, else max + 1.
std::size_t levenshtein_within(std::string_view a, std::string_view b, std::size_t max);
// Byte counts of a text folded into 32 buckets; `profile_gap` of two profiles
// never exceeds the edit distance of their texts.
std::array<unsigned char, 32> byte_profile(std::string_view text);
std::size_t profile_gap(const std::array<unsigned char, 32>& a, const std::array<unsigned char, 32>& b);

}  // namespace zentar::text::spell
