#pragma once
// The user's dictionary entries and professional field.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zentar::text::user {

struct UserEntry {
  std::string spoken;  // empty for a plain word
  std::string written;
  bool operator==(const UserEntry&) const = default;
};

enum class Specialty { Medicine, Law };

// Limits of a normalised dictionary (characters are Unicode scalar values).
inline constexpr std::size_t MAX_ENTRIES = 2000;
inline constexpr std::size_t MAX_FIELD_CHARS = 100;

// The first line of an exported dictionary.
inline constexpr std::string_view TEXT_HEADER =
    "# Diccionario personal: una palabra por línea, o «se dice<TAB>se escribe».";

// One field: white-space runs become one blank, nothing leads or trails, at most 100 characters.
std::string clean(std::string_view s);
// Cleaned fields, no empty written form, one entry per key (first wins), at most 2000 entries.
std::vector<UserEntry> normalize(std::span<const UserEntry> entries);

// The user-layer lexicon lines: key (spoken, or written when spoken is empty), tab, written.
std::string to_tsv(std::span<const UserEntry> entries);
// The export text: the header line, then "spoken<TAB>written" or the written form alone.
std::string to_text(std::span<const UserEntry> entries);
// The entries of an import text (tab, else ";", separates the forms), normalised.
std::vector<UserEntry> from_text(std::string_view text);

}  // namespace zentar::text::user
