#include "zentar/base/json.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "zentar/base/utf8.hpp"

namespace zentar::base::json {

std::expected<Json, std::string> parse_strict(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected("byte-order mark");
  if (!utf8::valid(text)) return std::unexpected("invalid UTF-8");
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

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view content) {
  std::error_code ec;
  const auto dir = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected("cannot create " + dir.string() + ": " + ec.message());
  std::random_device rd;
  const auto tmp = dir / ("." + path.filename().string() + "." + std::to_string(rd()) + ".tmp");
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected("cannot create " + tmp.string() + ": " + std::strerror(errno));
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::string why = std::strerror(errno);
      ::close(fd);
      ::unlink(tmp.c_str());
      return std::unexpected("cannot write " + tmp.string() + ": " + why);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const std::string why = std::strerror(errno);
    ::unlink(tmp.c_str());
    return std::unexpected("cannot flush " + tmp.string() + ": " + why);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    ::unlink(tmp.c_str());
    return std::unexpected("cannot replace " + path.string() + ": " + why);
  }
  return {};
}

std::expected<void, std::string> write_json_file(const std::filesystem::path& path, const Json& value) {
  return write_file_atomic(path, pretty(value) + "\n");
}

}  // namespace zentar::base::json
