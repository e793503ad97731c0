#pragma once
// Strict JSON reading and the house way of writing JSON files. Free
// functions without shared state: any thread may call them.
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace zentar::base::json {

using Json = nlohmann::ordered_json;

// Arrays and objects nested deeper than this are refused.
inline constexpr std::size_t MAX_DEPTH = 256;

// Parses a whole JSON text. Refused, with a short English reason: a byte-order
// mark, a member given twice in one object, invalid UTF-8, nesting deeper
// than MAX_DEPTH, any syntax error.
std::expected<Json, std::string> parse_strict(std::string_view text);

// Member readers for records: a missing required member or a member of the
// wrong type (null included) is an error naming the member.
std::expected<std::string, std::string> required_string(const Json& object, std::string_view member);
std::expected<std::optional<std::string>, std::string> optional_string(const Json& object, std::string_view member);

// Pretty (two spaces) for files, compact for replies. Invalid UTF-8 in strings
// is replaced rather than thrown.
std::string pretty(const Json& value);
std::string compact(const Json& value);

// The value pretty-printed with a final line feed, written with
// base::write_file_atomic (file.hpp), whose guarantees it shares.
std::expected<void, std::string> write_json_file(const std::filesystem::path& path, const Json& value);

}  // namespace zentar::base::json
