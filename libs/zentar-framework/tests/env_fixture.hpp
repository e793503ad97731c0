#pragma once
// A fixed environment for the folder and browser lookups.
#include <map>
#include <string>

#include "zentar/framework/paths.hpp"

namespace zentar::framework::fixtures {

inline EnvLookup env(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    const auto it = vars.find(std::string(name));
    if (it == vars.end() || it->second.empty()) return std::nullopt;
    return it->second;
  };
}

}  // namespace zentar::framework::fixtures
