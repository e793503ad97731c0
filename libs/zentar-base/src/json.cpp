#include "zentar/base/json.hpp"

#include <set>
#include <vector>

#include "zentar/base/file.hpp"
#include "zentar/base/utf8.hpp"

namespace zentar::base::json {

namespace {

// Whether arrays and objects nest deeper than `limit` anywhere in the text;
// brackets inside strings do not count. Checked before anything is built, so
// no later recursive walk over a value can run out of stack.
bool too_deep(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace

std::expected<Json, std::string> parse_strict(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected("byte-order mark");
  if (!utf8::valid(text)) return std::unexpected("invalid UTF-8");
  if (too_deep(text, MAX_DEPTH)) return std::unexpected("nested too deeply");
  std::vector<std::set<std::string>> keys;
  std::string duplicate;
  const Json::parser_callback_t check = [&](int, nlohmann::json::parse_event_t event, Json& parsed) {
    using E = nlohmann::json::parse_event_t;
    if (event == E::object_start) {
      keys.emplace_back();
    } else if (event == E::object_end) {
      if (!keys.empty()) keys.pop_back();
    } else if (event == E::key && !keys.empty()) {
      const auto& k = parsed.get_ref<const std::string&>();
      if (!keys.back().insert(k).second && duplicate.empty()) duplicate = k;
    }
    return true;
  };
  Json value = Json::parse(text.begin(), text.end(), check, false);
  if (!duplicate.empty()) return std::unexpected("duplicate member \"" + duplicate + "\"");
  if (value.is_discarded()) return std::unexpected("invalid JSON");
  return value;
}

std::expected<std::optional<std::string>, std::string> optional_string(const Json& object, std::string_view member) {
  if (!object.is_object()) return std::unexpected("expected an object");
  const auto it = object.find(member);
  if (it == object.end()) return std::optional<std::string>{};
  if (!it->is_string()) return std::unexpected("member \"" + std::string(member) + "\" must be a string");
  return std::optional<std::string>{it->get<std::string>()};
}

std::expected<std::string, std::string> required_string(const Json& object, std::string_view member) {
  auto value = optional_string(object, member);
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::unexpected("missing member \"" + std::string(member) + "\"");
  return std::move(**value);
}

std::string pretty(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }
std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::expected<void, std::string> write_json_file(const std::filesystem::path& path, const Json& value) {
  return base::write_file_atomic(path, pretty(value) + "\n");
}

}  // namespace zentar::base::json
