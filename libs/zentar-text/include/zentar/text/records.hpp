#pragma once
// JSON forms of the profile records: dictionary entries, templates and the
// user's field. Files are pretty-printed, command replies compact.
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zentar/base/json.hpp"
#include "zentar/text/templates.hpp"
#include "zentar/text/user.hpp"

namespace zentar::text::records {

using base::json::Json;

Json to_json(const user::UserEntry& entry);
Json to_json(const templates::Template& tpl);
Json to_json(user::Specialty specialty);
Json to_json(std::span<const user::UserEntry> entries);
Json to_json(std::span<const templates::Template> templates);

// Readers of parsed JSON values. "spoken" may be absent; every other member is
// required; null is refused; unknown members are ignored. The error names the
// member (and the element of a list).
std::expected<user::UserEntry, std::string> entry_from_json(const Json& value);
std::expected<templates::Template, std::string> template_from_json(const Json& value);
std::expected<user::Specialty, std::string> specialty_from_json(const Json& value);
std::expected<std::vector<user::UserEntry>, std::string> entries_from_json(const Json& value);
std::expected<std::vector<templates::Template>, std::string> templates_from_json(const Json& value);

// Readers of JSON texts (file contents or command arguments), strict: a
// byte-order mark or a member given twice fails the read.
std::expected<std::vector<user::UserEntry>, std::string> parse_entries(std::string_view text);
std::expected<std::vector<templates::Template>, std::string> parse_templates(std::string_view text);

std::string_view specialty_name(user::Specialty specialty);

}  // namespace zentar::text::records
