#include "zentar/text/records.hpp"

namespace zentar::text::records {

namespace json = base::json;

std::string_view specialty_name(user::Specialty specialty) {
  return specialty == user::Specialty::Law ? "derecho" : "medicina";
}

Json to_json(const user::UserEntry& entry) {
  Json j = Json::object();
  j["spoken"] = entry.spoken;
  j["written"] = entry.written;
  return j;
}

Json to_json(const templates::Template& tpl) {
  Json j = Json::object();
  j["name"] = tpl.name;
  j["text"] = tpl.text;
  return j;
}

Json to_json(user::Specialty specialty) { return Json(std::string(specialty_name(specialty))); }

Json to_json(std::span<const user::UserEntry> entries) {
  Json j = Json::array();
  for (const auto& e : entries) j.push_back(to_json(e));
  return j;
}

Json to_json(std::span<const templates::Template> templates) {
  Json j = Json::array();
  for (const auto& t : templates) j.push_back(to_json(t));
  return j;
}

std::expected<user::UserEntry, std::string> entry_from_json(const Json& value) {
  auto spoken = json::optional_string(value, "spoken");
  if (!spoken) return std::unexpected(spoken.error());
  auto written = json::required_string(value, "written");
  if (!written) return std::unexpected(written.error());
  return user::UserEntry{spoken->value_or(""), std::move(*written)};
}

std::expected<templates::Template, std::string> template_from_json(const Json& value) {
  auto name = json::required_string(value, "name");
  if (!name) return std::unexpected(name.error());
  auto text = json::required_string(value, "text");
  if (!text) return std::unexpected(text.error());
  return templates::Template{std::move(*name), std::move(*text)};
}

std::expected<user::Specialty, std::string> specialty_from_json(const Json& value) {
  if (value == "medicina") return user::Specialty::Medicine;
  if (value == "derecho") return user::Specialty::Law;
  return std::unexpected("unknown specialty " + json::compact(value));
}

namespace {

template <class T, class F>
std::expected<std::vector<T>, std::string> list_from_json(const Json& value, F&& read_one) {
  if (!value.is_array()) return std::unexpected("expected an array");
  std::vector<T> out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto one = read_one(value[i]);
    if (!one) return std::unexpected("element " + std::to_string(i) + ": " + one.error());
    out.push_back(std::move(*one));
  }
  return out;
}

template <class T, class F>
std::expected<std::vector<T>, std::string> parse_list(std::string_view text, F&& read_one) {
  auto parsed = json::parse_strict(text);
  if (!parsed) return std::unexpected(parsed.error());
  return list_from_json<T>(*parsed, read_one);
}

}  // namespace

std::expected<std::vector<user::UserEntry>, std::string> entries_from_json(const Json& value) {
  return list_from_json<user::UserEntry>(value, entry_from_json);
}

std::expected<std::vector<templates::Template>, std::string> templates_from_json(const Json& value) {
  return list_from_json<templates::Template>(value, template_from_json);
}

std::expected<std::vector<user::UserEntry>, std::string> parse_entries(std::string_view text) {
  return parse_list<user::UserEntry>(text, entry_from_json);
}

std::expected<std::vector<templates::Template>, std::string> parse_templates(std::string_view text) {
  return parse_list<templates::Template>(text, template_from_json);
}

}  // namespace zentar::text::records
