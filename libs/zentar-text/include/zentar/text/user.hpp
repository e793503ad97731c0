#pragma once
// The user's dictionary entries and professional field.
#include <span>
#include <string>
#include <vector>

namespace zentar::text::user {

struct UserEntry {
  std::string spoken;  // empty for a plain word
  std::string written;
  bool operator==(const UserEntry&) const = default;
};

enum class Specialty { Medicine, Law };

// The user-layer lexicon lines: key (spoken, or written when spoken is empty), tab, written.
std::string to_tsv(std::span<const UserEntry> entries);

}  // namespace zentar::text::user
