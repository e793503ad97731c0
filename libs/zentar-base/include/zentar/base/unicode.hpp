#pragma once
// Unicode properties and full case mappings (ICU, root locale). Texts are
// UTF-8; invalid input reads as U+FFFD.
#include <string>
#include <string_view>
#include <vector>

namespace zentar::base::unicode {

bool is_alphabetic(char32_t c);
// General category Nd, Nl or No.
bool is_numeric(char32_t c);
bool is_alphanumeric(char32_t c);
bool is_white_space(char32_t c);
bool is_uppercase(char32_t c);
bool is_lowercase(char32_t c);

// Full mappings: one character may become several ("ß" -> "SS").
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);
std::string upper(char32_t c);
std::string lower(char32_t c);

// The text without leading and trailing Unicode white space.
std::string_view trim(std::string_view s);
bool has_white_space(std::string_view s);
// The pieces between runs of Unicode white space, empty pieces dropped.
std::vector<std::string_view> split_white(std::string_view s);

}  // namespace zentar::base::unicode
